// Updater: the shell reads the release manifest and verifies packages; the page only asks.
import { invoke } from "./core";

interface UpdateMetadata {
  version: string;
  date?: string | null;
  body?: string | null;
  rid: number;
}

export class Update {
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  private readonly rid: number;

  constructor(metadata: UpdateMetadata) {
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
    this.rid = metadata.rid;
  }

  async downloadAndInstall(): Promise<void> {
    await invoke("updater|download_and_install", { rid: this.rid });
  }
}

function is_update_metadata(value: unknown): value is UpdateMetadata {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.version === "string" && typeof record.rid === "number";
}

export async function check(): Promise<Update | null> {
  const answer = await invoke("updater|check");
  if (answer === null || answer === undefined) return null;
  if (!is_update_metadata(answer)) throw new Error("malformed update answer from the shell");
  return new Update(answer);
}
