import { useEffect, useRef, useState } from "react";
import type { AppStateSnapshot, GuideDefaults, Workspace } from "../types";
import { invoke_command, listen_event } from "../foundation/backend";
import { error_text } from "../foundation/friendly_error";
import { Button, TextField } from "../widgets";
import { BackArrowIcon, LoaderIcon, TrashIcon } from "../widgets/icons";
import { GuideCreatedView } from "./GuideCreatedView";
import { SharingSettings, type SharingTexts } from "./SharingSettings";
import { settle_team_access } from "./team_access";
import "./common.css";
import "./SaveGuideView.css";

export interface SaveGuideViewProps {
  snapshot: AppStateSnapshot;
  // The main window's back home.
  done: () => void;
  notify: (text: string) => void;
}

export const TITLE_REQUIRED_TEXT = "Give your guide a title.";
const DISCARD_ARM_MS = 3200;

const SAVE_SHARING_TEXTS: SharingTexts = {
  publicDescription: "Anyone with the link can view",
  publicLabel: "Public access",
  teamDescription: "What teammates can do",
  teamLabel: "Team access",
};
const COPIED_MARK_MS = 1800;

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

export function step_line(steps: number, pending: number): string {
  const line = plural(steps, "step");
  return pending > 0 ? `${line} · ${pending} still uploading` : line;
}

export function progress_line(pending: number): string {
  return pending > 0 ? `Finishing ${plural(pending, "upload")}…` : "Assembling steps…";
}

export function discard_label(armed: boolean, steps: number): string {
  return armed ? `Discard ${plural(steps, "step")}?` : "Discard";
}

// Fire and forget: the phase that follows arrives as "app:state".
function send(command: string) {
  invoke_command(command).catch(() => undefined);
}

export function SaveGuideView({ snapshot, done, notify }: SaveGuideViewProps) {
  const [title, set_title] = useState("");
  const [is_public, set_public] = useState(true);
  const [team, set_team] = useState("20");
  const [title_error, set_title_error] = useState<string | null>(null);
  const [saving, set_saving] = useState(() => snapshot.phase === "saving");
  const [created_url, set_created_url] = useState<string | null>(null);
  const [copied, set_copied] = useState(false);
  const [armed, set_armed] = useState(false);
  const [workspace, set_workspace] = useState<Workspace | null>(null);
  const disarm_timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const copy_timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    let live = true;
    invoke_command<GuideDefaults>("get_guide_defaults")
      .then((defaults) => {
        if (!live) return;
        set_public(defaults.isPublic);
        set_team(String(defaults.teamAccess));
      })
      .catch(() => undefined);
    invoke_command<Workspace | null>("current_workspace")
      .then((answer) => {
        if (live && answer) set_workspace(answer);
      })
      .catch(() => undefined);
    const unlisten = listen_event<unknown>("app:guide-created", (url) => {
      if (typeof url === "string" && url !== "") set_created_url(url);
    });
    const copy = copy_timers.current;
    return () => {
      live = false;
      mounted.current = false;
      unlisten();
      if (disarm_timer.current !== null) clearTimeout(disarm_timer.current);
      disarm_timer.current = null;
      for (const timer of copy) clearTimeout(timer);
      copy.clear();
    };
  }, []);

  // Public access and "None" never stand together.
  useEffect(() => {
    const settled = settle_team_access(is_public, team);
    if (settled !== team) set_team(settled);
  }, [is_public, team]);

  const create = () => {
    const trimmed = title.trim();
    if (trimmed === "") {
      set_title_error(TITLE_REQUIRED_TEXT);
      return;
    }
    set_title_error(null);
    set_saving(true);
    invoke_command("save_guide", { title: trimmed, isPublic: is_public, teamAccess: Number(team) }).catch(
      (error: unknown) => {
        if (!mounted.current) return;
        notify(error_text(error));
        set_saving(false);
      },
    );
  };

  const discard = () => {
    if (!armed) {
      set_armed(true);
      disarm_timer.current = setTimeout(() => {
        disarm_timer.current = null;
        set_armed(false);
      }, DISCARD_ARM_MS);
      return;
    }
    if (disarm_timer.current !== null) clearTimeout(disarm_timer.current);
    disarm_timer.current = null;
    send("discard_capture");
    done();
  };

  const copy_link = (url: string) => {
    navigator.clipboard.writeText(url).then(
      () => {
        if (!mounted.current) return;
        set_copied(true);
        const timer = setTimeout(() => {
          copy_timers.current.delete(timer);
          set_copied(false);
        }, COPIED_MARK_MS);
        copy_timers.current.add(timer);
      },
      () => undefined,
    );
  };

  if (created_url !== null) {
    return <GuideCreatedView url={created_url} copied={copied} onCopy={() => copy_link(created_url)} done={done} />;
  }

  if (saving) {
    return (
      <div className="save-progress" role="status">
        <LoaderIcon className="save-progress-loader spin" size={40} strokeWidth={1.6} />
        <h1 className="save-progress-title">Creating your guide</h1>
        <p className="save-progress-line">{progress_line(snapshot.pendingUploads)}</p>
      </div>
    );
  }

  return (
    <div className="view-column save-view">
      <header className="view-header save-header">
        <button
          type="button"
          className="icon-button press"
          aria-label="Keep recording"
          onClick={() => send("cancel_save")}
        >
          <BackArrowIcon size={16} strokeWidth={1.9} />
        </button>
        <div className="save-heading">
          <h1 className="view-heading">Save guide</h1>
          <p className="save-steps tnum">{step_line(snapshot.stepCount, snapshot.pendingUploads)}</p>
        </div>
      </header>

      <div className="save-middle">
        <TextField
          label="Title"
          placeholder="e.g. How to invite your team"
          autoFocus
          value={title}
          error={title_error}
          onChange={(event) => {
            set_title(event.target.value);
            if (title_error) set_title_error(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              event.preventDefault();
              create();
            }
          }}
        />

        <SharingSettings
          workspace={workspace ? { content: <p className="row-description row-ellipsis">{workspace.name}</p> } : null}
          isPublic={is_public}
          team={team}
          onPublicChange={set_public}
          onTeamChange={set_team}
          texts={SAVE_SHARING_TEXTS}
        />
      </div>

      <div className="save-actions">
        <Button size="lg" className="save-create" onClick={create}>
          Create guide
        </Button>
        <div className="save-action-row">
          <Button variant="secondary" onClick={() => send("cancel_save")}>
            Keep recording
          </Button>
          <Button
            variant="danger"
            className="save-discard"
            data-armed={armed || undefined}
            icon={<TrashIcon size={14} />}
            onClick={discard}
          >
            {discard_label(armed, snapshot.stepCount)}
          </Button>
        </div>
      </div>
    </div>
  );
}
