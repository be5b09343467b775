import type { HomeContext, Permissions } from "../types";

export interface OnboardingFlowProps {
  context: HomeContext;
  // The main window's back home: refresh of the context, then the home view.
  finish: () => void;
  // Sends "home_context" and makes the answer the main window's context; rejects when that fails.
  refresh: () => Promise<HomeContext>;
}

export function OnboardingFlow(_props: OnboardingFlowProps) {
  return <div className="view-placeholder">OnboardingFlow</div>;
}

export interface PermissionsStepProps {
  permissions: Permissions;
  next: () => void;
  refresh: () => Promise<HomeContext>;
}

export function PermissionsStep(_props: PermissionsStepProps) {
  return <div className="view-placeholder">PermissionsStep</div>;
}
