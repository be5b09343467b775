import { useEffect, useState } from "react";
import type { DisplayRecord, HomeContext, SavedRegion } from "../types";
import { invoke_command } from "../foundation/backend";
import { error_text, friendly_error } from "../foundation/friendly_error";
import { BrandMark, KeyHint, SectionLabel, SHORTCUT_LABELS } from "../widgets";
import { AppWindowIcon, AreaIcon, ChevronDownIcon, DisplayIcon, SettingsIcon, TrashIcon } from "../widgets/icons";
import "./common.css";
import "./HomeView.css";

export interface HomeViewProps {
  context: HomeContext;
  refreshContext: () => Promise<HomeContext>;
  openSettings: () => void;
  signInRequired: () => void;
  permissionsRequired: () => void;
  // Shows the text in the main window's toast, unchanged.
  notify: (text: string) => void;
}

export const PRIMARY_SUFFIX = "  ·  Primary";

// The stored display first; the program sends it only while it is listed, and a stale one would
// never be given up.
export function default_display(displays: readonly DisplayRecord[], selected: number | null): number | null {
  if (selected !== null && displays.some((display) => display.id === selected)) return selected;
  const primary = displays.find((display) => display.is_primary);
  if (primary) return primary.id;
  return displays.length > 0 ? displays[0].id : null;
}

export function region_size_label(region: SavedRegion): string {
  return `${Math.round(region.rect.w)}×${Math.round(region.rect.h)}`;
}

export function HomeView({
  context,
  refreshContext,
  openSettings,
  signInRequired,
  permissionsRequired,
  notify,
}: HomeViewProps) {
  const { displays, selectedDisplay } = context;
  const [chosen, set_chosen] = useState<number | null>(() => default_display(displays, selectedDisplay));
  const [saved, set_saved] = useState<SavedRegion[]>(context.savedRegions);

  // A choice survives new contexts while its display is listed; otherwise the default takes over.
  useEffect(() => {
    if (chosen === null || !displays.some((display) => display.id === chosen)) {
      const fallback = default_display(displays, selectedDisplay);
      if (fallback !== chosen) set_chosen(fallback);
    }
  }, [displays, selectedDisplay, chosen]);

  useEffect(() => {
    set_saved(context.savedRegions);
  }, [context.savedRegions]);

  const start = (command: string, args: Record<string, unknown>) => {
    invoke_command(command, args).catch((error: unknown) => {
      const text = error_text(error);
      if (text.includes("not_signed_in")) signInRequired();
      else if (text.includes("missing_permissions")) permissionsRequired();
      else notify(friendly_error(error));
    });
  };

  const delete_region = async (name: string) => {
    try {
      const remaining = await invoke_command<SavedRegion[]>("delete_saved_region", { name });
      set_saved(remaining);
    } catch (error) {
      // Not written to the settings file, though gone for this run: the refreshed context shows it.
      notify(friendly_error(error));
    }
    void refreshContext().catch(() => undefined);
  };

  return (
    <div className="view-column home-view">
      <header className="home-header">
        <BrandMark />
        <button type="button" className="icon-button press" aria-label="Settings" onClick={openSettings}>
          <SettingsIcon size={16} strokeWidth={1.8} aria-hidden="true" />
        </button>
      </header>

      <div className="home-cards">
        <button
          type="button"
          className="home-card home-card-full bg-brand-gradient press"
          onClick={() => start("start_full_screen", { displayId: chosen })}
        >
          <span className="home-card-glow" aria-hidden="true" />
          <span className="home-card-tile">
            <DisplayIcon size={19} strokeWidth={1.9} />
          </span>
          <span className="home-card-text">
            <span className="home-card-title">Record full screen</span>
            <span className="home-card-line">Every click becomes a step</span>
          </span>
          <span className="home-card-chip">{SHORTCUT_LABELS.start}</span>
        </button>

        <button
          type="button"
          className="home-card home-card-area card press"
          onClick={() => start("open_region_selector", { displayId: chosen })}
        >
          <span className="home-card-tile">
            <AreaIcon size={19} strokeWidth={1.9} />
          </span>
          <span className="home-card-text">
            <span className="home-card-title">Select area or window</span>
            <span className="home-card-line">Draw a region or snap to an app</span>
          </span>
          <AppWindowIcon className="home-card-trailing" size={16} strokeWidth={1.8} />
        </button>
      </div>

      {displays.length > 1 ? (
        <section className="home-displays">
          <SectionLabel>Display</SectionLabel>
          <div className="home-select-wrap">
            <select
              className="home-select"
              aria-label="Display"
              value={chosen ?? ""}
              onChange={(event) => set_chosen(Number(event.target.value))}
            >
              {displays.map((display) => (
                <option key={display.id} value={display.id}>
                  {display.is_primary ? display.name + PRIMARY_SUFFIX : display.name}
                </option>
              ))}
            </select>
            <ChevronDownIcon className="home-select-chevron" size={14} aria-hidden="true" />
          </div>
        </section>
      ) : null}

      {saved.length > 0 ? (
        <section className="home-saved">
          <SectionLabel>Saved areas</SectionLabel>
          <ul className="home-saved-list scroll-slim">
            {saved.map((region, position) => (
              <li key={`${position}:${region.name}`} className="home-saved-row" data-testid="saved-area">
                <button
                  type="button"
                  className="home-saved-start"
                  onClick={() => start("start_saved_region", { name: region.name })}
                >
                  <span className="home-saved-tile">
                    <AreaIcon size={12.5} strokeWidth={2} />
                  </span>
                  <span className="home-saved-name">{region.name}</span>
                  <span className="home-saved-size tnum">{region_size_label(region)}</span>
                </button>
                <button
                  type="button"
                  className="home-saved-delete press"
                  aria-label={`Delete ${region.name}`}
                  onClick={() => void delete_region(region.name).catch(() => undefined)}
                >
                  <TrashIcon size={13} strokeWidth={1.9} />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : (
        <div className="home-spacer" />
      )}

      <footer className="home-footer">
        <div className="home-footer-hint">
          <KeyHint>{SHORTCUT_LABELS.save}</KeyHint>
          <span>to finish a capture</span>
        </div>
        <span className="home-version tnum">v{context.version}</span>
      </footer>
    </div>
  );
}
