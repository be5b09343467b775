import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import type { AppStateSnapshot, HomeContext } from "../types";
import { IN_DESKTOP_SHELL } from "../foundation/flags";
import { invoke_command, listen_event } from "../foundation/backend";
import { check_for_update, download_and_install, restart_app, type Update } from "../foundation/updates";
import { OnboardingFlow, PermissionsStep } from "../views/OnboardingView";
import { HomeView } from "../views/HomeView";
import { SettingsView } from "../views/SettingsView";
import { RecordingView } from "../views/RecordingView";
import { SaveGuideView } from "../views/SaveGuideView";
import { friendly_error } from "../foundation/friendly_error";
import { start_view, view_after_state, type MainView } from "./choose_view";
import { SignInRequiredDialog } from "./SignInRequiredDialog";
import { Toast } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";
import { ViewErrorBoundary } from "./ViewErrorBoundary";
import {
  MOCK_UPDATE_VERSION,
  TOAST_DURATION_MS,
  UPDATE_CHECK_INTERVAL_MS,
  UPDATE_FIRST_CHECK_DELAY_MS,
  VIEW_EASE,
} from "./constants";

const ignore = () => undefined;

// Every showing of a view is keyed apart: a view shown again while its last showing is still leaving
// (its window minimized, where frames may stand still) starts with fresh state instead of taking the
// leaving one back.
interface Shown {
  view: MainView;
  showing: number;
}

export function MainWindowView() {
  const [snapshot, set_snapshot] = useState<AppStateSnapshot | null>(null);
  const [context, set_context] = useState<HomeContext | null>(null);
  const [shown, set_shown] = useState<Shown>({ view: "loading", showing: 0 });
  const view = shown.view;
  const [toast, set_toast] = useState<string | null>(null);
  const [dialog_open, set_dialog_open] = useState(false);
  const [update_handle, set_update_handle] = useState<Update | null>(null);
  const [update_version, set_update_version] = useState<string | null>(null);
  const [installing, set_installing] = useState(false);
  // Read by the update timers, which need the value of the moment they fire.
  const last_phase = useRef<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh_context = useCallback(async (): Promise<HomeContext> => {
    const next = await invoke_command<HomeContext>("home_context");
    if (mounted.current) set_context(next);
    return next;
  }, []);

  // `anew` shows the view afresh even when it is the one shown.
  const set_view = useCallback((next: MainView | ((current: MainView) => MainView), anew = false) => {
    set_shown((current) => {
      const name = typeof next === "function" ? next(current.view) : next;
      return name === current.view && !anew ? current : { view: name, showing: current.showing + 1 };
    });
  }, []);

  const back_home = useCallback(() => {
    refresh_context().catch(ignore);
    set_view("home");
  }, [refresh_context, set_view]);

  const notify = useCallback((text: string) => set_toast(text), []);
  const open_dialog = useCallback(() => set_dialog_open(true), []);
  const close_dialog = useCallback(() => set_dialog_open(false), []);

  // Each new text shows for its own 4200 ms; the same text again changes nothing.
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => set_toast(null), TOAST_DURATION_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // Start: both answers, then the first real view. A failure leaves the page on "loading".
  useEffect(() => {
    let live = true;
    Promise.all([refresh_context(), invoke_command<AppStateSnapshot>("snapshot")])
      .then(([first_context, first_snapshot]) => {
        if (!live) return;
        set_snapshot(first_snapshot);
        last_phase.current = first_snapshot.phase;
        set_view(start_view(first_context, first_snapshot));
      })
      .catch(ignore);
    return () => {
      live = false;
    };
  }, [refresh_context, set_view]);

  useEffect(() => {
    const on_focus = () => {
      refresh_context().catch(ignore);
    };
    window.addEventListener("focus", on_focus);
    return () => window.removeEventListener("focus", on_focus);
  }, [refresh_context]);

  useEffect(() => {
    const unsubscribes = [
      listen_event<AppStateSnapshot>("app:state", (next) => {
        set_snapshot(next);
        last_phase.current = next.phase;
        if (next.phase === "idle") refresh_context().catch(ignore);
        set_view((current) => view_after_state(current, next.phase));
      }),
      listen_event("app:error", (message) => set_toast(friendly_error(message))),
      listen_event("app:sign-in-required", () => set_dialog_open(true)),
      listen_event("app:permissions-required", () =>
        set_view((current) => (current === "onboarding" || current === "loading" ? current : "permissions")),
      ),
      // Each stop for saving asks for a new guide: the save view starts over.
      listen_event("app:save-requested", () => set_view("save", true)),
      listen_event("app:record-armed", () =>
        set_view((current) => (current === "home" || current === "settings" ? "home" : current)),
      ),
      listen_event("app:signed-in", () => {
        refresh_context().catch(ignore);
        set_dialog_open(false);
      }),
      listen_event("app:start-blocked", () => {
        set_view("home");
        refresh_context().catch(ignore);
      }),
    ];
    return () => unsubscribes.forEach((unsubscribe) => unsubscribe());
  }, [refresh_context, set_view]);

  // Background update check: in the shell only, never while a capture runs.
  useEffect(() => {
    if (!IN_DESKTOP_SHELL) {
      if (new URLSearchParams(window.location.search).has("update")) set_update_version(MOCK_UPDATE_VERSION);
      return;
    }
    let live = true;
    const check = async () => {
      try {
        if (last_phase.current !== null && last_phase.current !== "idle") return;
        if (await invoke_command<boolean>("is_translocated")) return;
        const update = await check_for_update();
        if (!live || !update) return;
        set_update_handle(update);
        set_update_version(update.version);
      } catch (error) {
        console.error("background update check failed", error);
      }
    };
    const first = setTimeout(() => void check(), UPDATE_FIRST_CHECK_DELAY_MS);
    const repeat = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearTimeout(first);
      clearInterval(repeat);
    };
  }, []);

  const install_update = async () => {
    if (!update_handle) {
      set_toast("Updates only work in the packaged app.");
      return;
    }
    set_installing(true);
    try {
      await download_and_install(update_handle);
      await restart_app();
    } catch (error) {
      console.error("update install failed", error);
      set_toast("Couldn't install that update. Please try again.");
      set_installing(false);
    }
  };

  const content = (): ReactNode => {
    switch (view) {
      case "loading":
        return null;
      case "onboarding":
        return context ? <OnboardingFlow context={context} finish={back_home} refresh={refresh_context} /> : null;
      case "home":
        return context ? (
          <HomeView
            context={context}
            refreshContext={refresh_context}
            openSettings={() => set_view("settings")}
            signInRequired={open_dialog}
            permissionsRequired={() => set_view("permissions")}
            notify={notify}
          />
        ) : null;
      case "permissions":
        return context ? (
          <div className="permissions-view">
            <PermissionsStep permissions={context.permissions} next={back_home} refresh={refresh_context} />
          </div>
        ) : null;
      case "settings":
        return context ? (
          <SettingsView context={context} refreshContext={refresh_context} back={back_home} notify={notify} />
        ) : null;
      case "recording":
        return snapshot ? <RecordingView snapshot={snapshot} /> : null;
      case "save":
        return snapshot ? <SaveGuideView snapshot={snapshot} done={back_home} notify={notify} /> : null;
    }
  };

  const banner_visible = update_version !== null && (view === "home" || view === "settings");

  return (
    <div className="main-window bg-app" data-view={view}>
      <div className="drag-region main-window-strip" />
      {banner_visible ? (
        <UpdateBanner version={update_version} installing={installing} onRestart={() => void install_update()} />
      ) : null}
      <div className="main-window-content">
        <AnimatePresence initial={false}>
          <motion.div
            key={`${view}:${shown.showing}`}
            className="main-window-view"
            data-main-view={view}
            initial={{ opacity: 0, y: 10 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -8 }}
            transition={{ duration: 0.18, ease: VIEW_EASE }}
          >
            <ViewErrorBoundary inputs={[snapshot, context]}>{content()}</ViewErrorBoundary>
          </motion.div>
        </AnimatePresence>
        <SignInRequiredDialog open={dialog_open} onClose={close_dialog} notify={notify} />
        <Toast text={toast} />
      </div>
    </div>
  );
}
