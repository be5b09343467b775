import type { AppStateSnapshot } from "../types";

export interface SaveGuideViewProps {
  snapshot: AppStateSnapshot;
  // The main window's back home.
  done: () => void;
  notify: (text: string) => void;
}

export function SaveGuideView(_props: SaveGuideViewProps) {
  return <div className="view-placeholder">SaveGuideView</div>;
}
