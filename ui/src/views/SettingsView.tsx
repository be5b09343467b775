import type { HomeContext } from "../types";

export interface SettingsViewProps {
  context: HomeContext;
  refreshContext: () => Promise<HomeContext>;
  // The main window's back home.
  back: () => void;
  notify: (text: string) => void;
}

export function SettingsView(_props: SettingsViewProps) {
  return <div className="view-placeholder">SettingsView</div>;
}
