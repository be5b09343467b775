import type { AppStateSnapshot, HomeContext } from "../types";

export type MainView = "loading" | "onboarding" | "home" | "permissions" | "settings" | "recording" | "save";

export function permissions_missing(context: HomeContext): boolean {
  return context.platform === "macos" && (!context.permissions.accessibility || !context.permissions.screenRecording);
}

// The view once the start answers are in.
export function start_view(context: HomeContext, snapshot: AppStateSnapshot): MainView {
  if (!context.account || permissions_missing(context)) return "onboarding";
  switch (snapshot.phase) {
    case "recording":
    case "paused":
      return "recording";
    case "pendingSave":
    case "saving":
      return "save";
    default:
      return "home";
  }
}

// The view after an "app:state". An idle phase only ends the recording view, so the save view can
// show the created guide until the user leaves it.
export function view_after_state(view: MainView, phase: string): MainView {
  if (view === "onboarding" || view === "loading") return view;
  if (phase === "recording" || phase === "paused") return "recording";
  if (phase === "pendingSave" || phase === "saving") return "save";
  return view === "recording" ? "home" : view;
}
