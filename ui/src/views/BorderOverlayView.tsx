export interface BorderOverlayViewProps {
  // Read from the fragment: "pad", "ring".
  params: URLSearchParams;
}

export function BorderOverlayView(_props: BorderOverlayViewProps) {
  return <div className="view-placeholder">BorderOverlayView</div>;
}
