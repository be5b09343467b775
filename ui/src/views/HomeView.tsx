import type { HomeContext } from "../types";

export interface HomeViewProps {
  context: HomeContext;
  refreshContext: () => Promise<HomeContext>;
  openSettings: () => void;
  signInRequired: () => void;
  permissionsRequired: () => void;
  // Shows the text in the main window's toast, unchanged.
  notify: (text: string) => void;
}

export function HomeView(_props: HomeViewProps) {
  return <div className="view-placeholder">HomeView</div>;
}
