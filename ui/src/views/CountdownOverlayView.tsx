export interface CountdownOverlayViewProps {
  // Read from the fragment: "secs", "radius".
  params: URLSearchParams;
}

export function CountdownOverlayView(_props: CountdownOverlayViewProps) {
  return <div className="view-placeholder">CountdownOverlayView</div>;
}
