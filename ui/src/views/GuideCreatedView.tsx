export interface GuideCreatedViewProps {
  url: string;
  copied: boolean;
  onCopy: () => void;
  done: () => void;
}

export function GuideCreatedView(_props: GuideCreatedViewProps) {
  return <div className="view-placeholder">GuideCreatedView</div>;
}
