import type { AppStateSnapshot } from "../types";

export interface RecordingViewProps {
  snapshot: AppStateSnapshot;
}

export function RecordingView(_props: RecordingViewProps) {
  return <div className="view-placeholder">RecordingView</div>;
}
