import { useEffect, useState } from "react";
import type { HomeContext, Profile, Workspace } from "../types";
import { invoke_command, listen_event, open_external_url } from "../foundation/backend";
import { IN_DESKTOP_SHELL } from "../foundation/flags";
import { use_browser_sign_in } from "../foundation/sign_in";
import { MAKER_SITE_DOMAIN, MAKER_SITE_ORIGIN } from "../foundation/site";
import { check_for_update, download_and_install, restart_app } from "../foundation/updates";
import { error_text, friendly_error } from "../foundation/friendly_error";
import { Button, SectionLabel, ToggleSwitch } from "../widgets";
import { BackArrowIcon, LoaderIcon, PersonIcon, RefreshIcon } from "../widgets/icons";
import { SharingSettings, type SharingTexts } from "./SharingSettings";
import { settle_team_access } from "./team_access";
import { use_mounted } from "../foundation/use_mounted";
import "./common.css";
import "./SettingsView.css";

export interface SettingsViewProps {
  context: HomeContext;
  refreshContext: () => Promise<HomeContext>;
  // The main window's back home.
  back: () => void;
  notify: (text: string) => void;
}

export const SITE_UTM_SOURCE = "quorvane-desktop-app";

export function site_url(path: string): string {
  const url = new URL(path, MAKER_SITE_ORIGIN);
  url.searchParams.set("utm_source", SITE_UTM_SOURCE);
  return url.toString();
}

export function account_label(account: Profile): string {
  return account.email || account.displayName || "Signed in";
}

// Not awaited: the program stores the value and writes its settings file; a file it could not
// write is told (the value still holds until the program ends).
function send(command: string, args: Record<string, unknown>, notify: (text: string) => void) {
  invoke_command(command, args).catch((error: unknown) => notify(friendly_error(error)));
}

const SETTINGS_SHARING_TEXTS: SharingTexts = {
  publicDescription: "Anyone with the link can view your guides.",
  publicLabel: "Default public access",
  teamDescription: "Control what your team members can do with the guides you create",
  teamLabel: "Default team access",
};

// The workspace of the signed-in account, fetched again for every refreshed context and after a
// sign-in, and whether a browser sign-in is being completed.
function use_workspace(account: Profile | null) {
  const [workspace, set_workspace] = useState<Workspace | null>(null);
  const [sign_in_pending, set_sign_in_pending] = useState(false);
  const mounted = use_mounted();

  // Every refreshed context counts as a change of the account.
  useEffect(() => {
    if (!account) {
      set_workspace(null);
      return;
    }
    let live = true;
    invoke_command<Workspace | null>("current_workspace")
      .then((answer) => {
        if (live) set_workspace(answer ?? null);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [account]);

  useEffect(() => {
    const stops = [
      listen_event("app:auth-pending", () => set_sign_in_pending(true)),
      listen_event("app:signed-in", () => {
        invoke_command<Workspace | null>("current_workspace")
          .then((answer) => {
            if (mounted.current) set_workspace(answer ?? null);
          })
          .catch(() => undefined)
          .finally(() => {
            if (mounted.current) set_sign_in_pending(false);
          });
      }),
      listen_event("app:error", () => set_sign_in_pending(false)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [mounted]);

  return { workspace, sign_in_pending };
}

// A button that starts the browser sign-in: busy while it is being begun, then a line in the toast.
function use_sign_in_button(begin_sign_in: () => Promise<unknown> | null, notify: (text: string) => void) {
  const [busy, set_busy] = useState(false);
  const mounted = use_mounted();
  const start = async (success_text: string) => {
    const started = begin_sign_in();
    if (!started) return;
    set_busy(true);
    try {
      await started;
      notify(success_text);
    } catch (error) {
      notify(error_text(error));
    } finally {
      if (mounted.current) set_busy(false);
    }
  };
  return { busy, start };
}

// The manual update check: found updates install at once and restart the program.
function use_update_check(notify: (text: string) => void) {
  const [checking, set_checking] = useState(false);
  const mounted = use_mounted();
  const check_now = async () => {
    let translocated: boolean;
    try {
      translocated = await invoke_command<boolean>("is_translocated");
    } catch {
      return;
    }
    if (translocated) {
      notify("Move Quorvane Desktop into your Applications folder first, then check again.");
      return;
    }
    if (!IN_DESKTOP_SHELL) {
      notify("Updates only work in the packaged app.");
      return;
    }
    set_checking(true);
    try {
      let update;
      try {
        update = await check_for_update();
      } catch (error) {
        console.error("update check failed", error);
        notify("Couldn't reach the update server. Please try again later.");
        return;
      }
      if (!update) {
        notify("You're on the latest version.");
        return;
      }
      notify(`Update ${update.version} available — downloading…`);
      try {
        await download_and_install(update);
        await restart_app();
      } catch (error) {
        console.error("update install failed", error);
        notify("Couldn't install that update. Please try again.");
      }
    } finally {
      if (mounted.current) set_checking(false);
    }
  };
  return { checking, check_now };
}

// The guide defaults as the view was shown with them; each change is stored by the program at once.
function use_guide_defaults(context: HomeContext, notify: (text: string) => void) {
  const [is_public, set_public] = useState(context.defaultIsPublic);
  const [team, set_team] = useState(() => String(context.defaultTeamAccess));
  const change = (next_public: boolean, next_team: string) => {
    const settled = settle_team_access(next_public, next_team);
    set_public(next_public);
    set_team(settled);
    send("set_guide_defaults", { isPublic: next_public, teamAccess: Number(settled) }, notify);
  };
  return { is_public, team, change };
}

export function SettingsView({ context, refreshContext, back, notify }: SettingsViewProps) {
  const account = context.account;
  const is_mac = context.platform === "macos";
  const [tray_icon, set_tray_icon] = useState(context.showTrayIcon);
  const { workspace, sign_in_pending } = use_workspace(account);
  const defaults = use_guide_defaults(context, notify);
  const begin_sign_in = use_browser_sign_in();
  const sign_in = use_sign_in_button(begin_sign_in, notify);
  const change_workspace = use_sign_in_button(begin_sign_in, notify);
  const updates = use_update_check(notify);

  const sign_out = async () => {
    try {
      await invoke_command("sign_out");
      await refreshContext();
    } catch {
      return;
    }
    notify("Signed out.");
  };

  const open_site = (path: string) => void open_external_url(site_url(path)).catch(() => undefined);

  return (
    <div className="view-column settings-view">
      <header className="view-header settings-header">
        <button type="button" className="icon-button press" aria-label="Back" onClick={back}>
          <BackArrowIcon size={16} strokeWidth={1.9} />
        </button>
        <h1 className="view-heading">Settings</h1>
      </header>

      <div className="settings-scroll scroll-slim">
        <section className="settings-section">
          <SectionLabel>Account</SectionLabel>
          <div className="card settings-account">
            <span className="icon-tile icon-tile-lg" aria-hidden="true">
              <PersonIcon size={16} strokeWidth={1.9} />
            </span>
            {account ? (
              <>
                <p className="settings-account-name" data-testid="account-name">
                  {account_label(account)}
                </p>
                <Button size="sm" variant="secondary" onClick={() => void sign_out()}>
                  Sign out
                </Button>
              </>
            ) : (
              <>
                <div className="settings-account-text">
                  <p className="settings-account-name">Not signed in</p>
                  <p className="settings-account-hint">Sign in with your browser</p>
                </div>
                <Button
                  size="sm"
                  variant="secondary"
                  loading={sign_in.busy}
                  onClick={() => void sign_in.start("Finish signing in from your browser.")}
                >
                  Sign in
                </Button>
              </>
            )}
          </div>
        </section>

        <section className="settings-section">
          <SectionLabel>Guide defaults</SectionLabel>
          <SharingSettings
            workspace={
              workspace || sign_in_pending
                ? {
                    content: sign_in_pending ? (
                      <div className="settings-workspace-pending" role="status" aria-label="Signing in">
                        <LoaderIcon className="spin" size={13} strokeWidth={2} />
                      </div>
                    ) : (
                      <p className="row-description row-ellipsis" data-testid="workspace-name">
                        {workspace?.name}
                      </p>
                    ),
                    trailing: (
                      <Button
                        size="sm"
                        variant="secondary"
                        loading={change_workspace.busy}
                        disabled={sign_in_pending}
                        onClick={() => void change_workspace.start("Pick a workspace in your browser to switch.")}
                      >
                        Change
                      </Button>
                    ),
                  }
                : null
            }
            isPublic={defaults.is_public}
            team={defaults.team}
            onPublicChange={(value) => defaults.change(value, defaults.team)}
            onTeamChange={(value) => defaults.change(defaults.is_public, value)}
            texts={SETTINGS_SHARING_TEXTS}
          />
        </section>

        <section className="settings-section">
          <SectionLabel>App</SectionLabel>
          <div className="card row-card settings-app">
            {is_mac ? (
              <div className="settings-app-row">
                <div className="settings-app-text">
                  <p className="settings-app-label">Menu bar icon</p>
                  <p className="row-description">Shortcuts and the Dock keep working without it</p>
                </div>
                <ToggleSwitch
                  checked={tray_icon}
                  onChange={(value) => {
                    set_tray_icon(value);
                    send("set_tray_visible", { visible: value }, notify);
                  }}
                  label="Show menu bar icon"
                />
              </div>
            ) : null}
            <div className="settings-app-row">
              <p className="settings-app-label">Version</p>
              <span className="settings-version tnum">{context.version}</span>
            </div>
            <div className="settings-app-row">
              <p className="settings-app-label">Updates</p>
              <Button
                size="sm"
                variant="secondary"
                loading={updates.checking}
                icon={<RefreshIcon size={12.5} strokeWidth={2} />}
                onClick={() => void updates.check_now()}
              >
                Check now
              </Button>
            </div>
          </div>
        </section>
      </div>

      <footer className="settings-footer">
        <button type="button" className="settings-link" onClick={() => open_site("/")}>
          {MAKER_SITE_DOMAIN}
        </button>
        <span aria-hidden="true">·</span>
        <button type="button" className="settings-link" onClick={() => open_site("/contact")}>
          Contact us
        </button>
      </footer>
    </div>
  );
}
