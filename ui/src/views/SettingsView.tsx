import { useEffect, useRef, useState } from "react";
import type { HomeContext, Profile, Workspace } from "../types";
import { invoke_command, listen_event, open_external_url } from "../foundation/backend";
import { IN_DESKTOP_SHELL } from "../foundation/flags";
import { use_browser_sign_in } from "../foundation/sign_in";
import { MAKER_SITE_DOMAIN, MAKER_SITE_ORIGIN } from "../foundation/site";
import { check_for_update, download_and_install, restart_app } from "../foundation/updates";
import { error_text } from "../main-window/friendly_error";
import { Button, SectionLabel, SegmentedControl, ToggleSwitch } from "../widgets";
import {
  BackArrowIcon,
  LoaderIcon,
  PersonIcon,
  PublicIcon,
  RefreshIcon,
  TeamIcon,
  WorkspaceIcon,
} from "../widgets/icons";
import { SettingRow } from "./SettingRow";
import { use_clean_scroll_end } from "./clean_scroll_end";
import { settle_team_access, team_access_options } from "./team_access";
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

// Where the scroll area may end: after a section's title, a card, or a row of a card. A title at
// the end shows that its section follows below. The snap rule in SettingsView.css lists the same.
const SCROLL_ROWS = ".section-label, .card, .setting-row, .settings-app-row";

// Not awaited: the program stores the value and writes its settings file.
function send(command: string, args: Record<string, unknown>) {
  invoke_command(command, args).catch(() => undefined);
}

export function SettingsView({ context, refreshContext, back, notify }: SettingsViewProps) {
  const [signing_in, set_signing_in] = useState(false);
  const [changing_workspace, set_changing_workspace] = useState(false);
  const [sign_in_pending, set_sign_in_pending] = useState(false);
  const [checking_updates, set_checking_updates] = useState(false);
  const [workspace, set_workspace] = useState<Workspace | null>(null);
  const [tray_icon, set_tray_icon] = useState(context.showTrayIcon);
  const [is_public, set_public] = useState(context.defaultIsPublic);
  const [team, set_team] = useState(() => String(context.defaultTeamAccess));
  const mounted = useRef(true);
  const begin_sign_in = use_browser_sign_in();
  const scroll_frame = useRef<HTMLDivElement>(null);
  const scroll_area = useRef<HTMLDivElement>(null);
  use_clean_scroll_end(scroll_frame, scroll_area, SCROLL_ROWS);
  const account = context.account;
  const is_mac = context.platform === "macos";

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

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
  }, []);

  const change_defaults = (next_public: boolean, next_team: string) => {
    const settled = settle_team_access(next_public, next_team);
    set_public(next_public);
    set_team(settled);
    send("set_guide_defaults", { isPublic: next_public, teamAccess: Number(settled) });
  };

  const browser_sign_in = async (set_busy: (busy: boolean) => void, success_text: string) => {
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

  const sign_out = async () => {
    try {
      await invoke_command("sign_out");
      await refreshContext();
    } catch {
      return;
    }
    notify("Signed out.");
  };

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
    set_checking_updates(true);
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
      if (mounted.current) set_checking_updates(false);
    }
  };

  const open_site = (path: string) => void open_external_url(site_url(path)).catch(() => undefined);

  return (
    <div className="settings-view">
      <header className="settings-header">
        <button type="button" className="icon-button press" aria-label="Back" onClick={back}>
          <BackArrowIcon size={16} strokeWidth={1.9} />
        </button>
        <h1 className="view-heading">Settings</h1>
      </header>

      <div ref={scroll_frame} className="settings-scroll-frame">
        <div ref={scroll_area} className="settings-scroll scroll-slim">
          <section className="settings-section">
            <SectionLabel>Account</SectionLabel>
            <div className="card settings-account">
              <span className="settings-account-tile" aria-hidden="true">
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
                    loading={signing_in}
                    onClick={() => void browser_sign_in(set_signing_in, "Finish signing in from your browser.")}
                  >
                    Sign in
                  </Button>
                </>
              )}
            </div>
          </section>

          <section className="settings-section">
            <SectionLabel>Guide defaults</SectionLabel>
            <div className="card setting-card">
              {workspace || sign_in_pending ? (
                <SettingRow
                  icon={<WorkspaceIcon size={15} strokeWidth={1.9} />}
                  title="Workspace"
                  trailing={
                    <Button
                      size="sm"
                      variant="secondary"
                      loading={changing_workspace}
                      disabled={sign_in_pending}
                      onClick={() =>
                        void browser_sign_in(set_changing_workspace, "Pick a workspace in your browser to switch.")
                      }
                    >
                      Change
                    </Button>
                  }
                >
                  {sign_in_pending ? (
                    <div className="settings-workspace-pending" role="status" aria-label="Signing in">
                      <LoaderIcon className="spin" size={13} strokeWidth={2} />
                    </div>
                  ) : (
                    <p className="setting-row-description setting-row-ellipsis" data-testid="workspace-name">
                      {workspace?.name}
                    </p>
                  )}
                </SettingRow>
              ) : null}
              <SettingRow
                icon={<PublicIcon size={15} strokeWidth={1.9} />}
                title="Public access"
                description="Anyone with the link can view your guides."
                trailing={
                  <ToggleSwitch
                    checked={is_public}
                    onChange={(value) => change_defaults(value, team)}
                    label="Default public access"
                  />
                }
              />
              <SettingRow
                icon={<TeamIcon size={15} strokeWidth={1.9} />}
                title="Team access"
                description="Control what your team members can do with the guides you create"
                below={
                  <SegmentedControl
                    label="Default team access"
                    options={team_access_options(is_public)}
                    value={team}
                    onChange={(value) => change_defaults(is_public, value)}
                  />
                }
              />
            </div>
          </section>

          <section className="settings-section">
            <SectionLabel>App</SectionLabel>
            <div className="card settings-app">
              {is_mac ? (
                <div className="settings-app-row">
                  <div className="settings-app-text">
                    <p className="settings-app-label">Menu bar icon</p>
                    <p className="settings-app-hint">Shortcuts and the Dock keep working without it</p>
                  </div>
                  <ToggleSwitch
                    checked={tray_icon}
                    onChange={(value) => {
                      set_tray_icon(value);
                      send("set_tray_visible", { visible: value });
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
                  loading={checking_updates}
                  icon={<RefreshIcon size={12.5} strokeWidth={2} />}
                  onClick={() => void check_now()}
                >
                  Check now
                </Button>
              </div>
            </div>
          </section>
        </div>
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
