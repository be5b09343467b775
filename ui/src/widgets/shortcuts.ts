import { IS_MAC } from "../foundation/flags";

export interface ShortcutLabels {
  start: string;
  save: string;
}

export function shortcut_labels(is_mac: boolean): ShortcutLabels {
  return is_mac ? { start: "⌥⌘3", save: "⌥⌘4" } : { start: "Ctrl+Shift+3", save: "Ctrl+Shift+4" };
}

export const SHORTCUT_LABELS: ShortcutLabels = shortcut_labels(IS_MAC);
