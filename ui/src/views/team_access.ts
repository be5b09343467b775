// Team access of a guide: what the members of the user's workspace may do with it, held as the
// option's value text. "None" is offered only while public access is off, and public access with
// "None" becomes "Can edit".
import type { SegmentedOption } from "../widgets";

export const TEAM_NONE = "0";
export const TEAM_CAN_EDIT = "20";

const NONE: SegmentedOption = { value: TEAM_NONE, label: "None" };
const CAN_VIEW: SegmentedOption = { value: "10", label: "Can view" };
const CAN_EDIT: SegmentedOption = { value: TEAM_CAN_EDIT, label: "Can edit" };

export function team_access_options(is_public: boolean): SegmentedOption[] {
  return is_public ? [CAN_VIEW, CAN_EDIT] : [NONE, CAN_VIEW, CAN_EDIT];
}

export function settle_team_access(is_public: boolean, team: string): string {
  return is_public && team === TEAM_NONE ? TEAM_CAN_EDIT : team;
}
