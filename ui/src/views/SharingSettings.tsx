import type { ReactNode } from "react";
import { SegmentedControl, ToggleSwitch } from "../widgets";
import { PublicIcon, TeamIcon, WorkspaceIcon } from "../widgets/icons";
import { SettingRow } from "./SettingRow";
import { team_access_options } from "./team_access";
import "./common.css";

// What each view says in the rows and names the controls.
export interface SharingTexts {
  publicDescription: string;
  publicLabel: string;
  teamDescription: string;
  teamLabel: string;
}

export interface SharingSettingsProps {
  // The workspace row's content under its title and its control, or null for no row.
  workspace: { content: ReactNode; trailing?: ReactNode } | null;
  isPublic: boolean;
  // The team-access option's value text: "0", "10" or "20".
  team: string;
  onPublicChange: (value: boolean) => void;
  onTeamChange: (value: string) => void;
  texts: SharingTexts;
}

// The card of a guide's sharing: the workspace it goes to, public access and team access.
export function SharingSettings({
  workspace,
  isPublic,
  team,
  onPublicChange,
  onTeamChange,
  texts,
}: SharingSettingsProps) {
  return (
    <div className="card row-card">
      {workspace ? (
        <SettingRow
          icon={<WorkspaceIcon size={15} strokeWidth={1.9} />}
          title="Workspace"
          trailing={workspace.trailing}
        >
          {workspace.content}
        </SettingRow>
      ) : null}
      <SettingRow
        icon={<PublicIcon size={15} strokeWidth={1.9} />}
        title="Public access"
        description={texts.publicDescription}
        trailing={<ToggleSwitch checked={isPublic} onChange={onPublicChange} label={texts.publicLabel} />}
      />
      <SettingRow
        icon={<TeamIcon size={15} strokeWidth={1.9} />}
        title="Team access"
        description={texts.teamDescription}
        below={
          <SegmentedControl
            label={texts.teamLabel}
            options={team_access_options(isPublic)}
            value={team}
            onChange={onTeamChange}
          />
        }
      />
    </div>
  );
}
