import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";
import { AnimatePresence, motion } from "motion/react";
import { Bookmark as BookmarkIcon } from "lucide-react";
import type { Rect, SelectableWindow, SelectorChoice, SelectorContext } from "../types";
import { invoke_command } from "../foundation/backend";
import { CloseIcon } from "../widgets/icons";
import {
  CLICK_THRESHOLD_PX,
  HANDLE_EDGES,
  MAX_SAVED_CHIPS,
  is_valid_selection,
  normalize_rect,
  point_in_rect,
  popover_position,
  resize_rect,
  window_at,
  type Edge,
} from "./selector_geometry";
import "./RegionSelectorView.css";

type PointerMode =
  | { name: "idle" }
  | { name: "drawing"; anchorX: number; anchorY: number }
  | { name: "moving"; startRect: Rect; startX: number; startY: number }
  | { name: "resizing"; edge: Edge; startRect: Rect; startX: number; startY: number };

const IDLE: PointerMode = { name: "idle" };

export function size_label(rect: Rect): string {
  return `${Math.round(rect.w)} × ${Math.round(rect.h)}`;
}

export function selector_choice(selection: Rect, window_id: number | null, name: string): SelectorChoice {
  const trimmed = name.trim();
  return { rect: { ...selection }, windowId: window_id, saveName: trimmed === "" ? null : trimmed };
}

function edge_cursor(edge: Edge): string {
  if (edge === "nw" || edge === "se") return "nwse-resize";
  if (edge === "ne" || edge === "sw") return "nesw-resize";
  return edge === "n" || edge === "s" ? "ns-resize" : "ew-resize";
}

function use_viewport_size() {
  const [size, set_size] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const on_resize = () => set_size({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", on_resize);
    return () => window.removeEventListener("resize", on_resize);
  }, []);
  return size;
}

// The values that hold at this moment, for the page-wide listeners.
interface Latest {
  context: SelectorContext | null;
  selection: Rect | null;
  picked_window: number | null;
  area_name: string;
}

// Asks for the selector's context once; lists that are missing count as empty, so an odd answer
// cannot break the page.
function use_selector_context(on_loaded: (context: SelectorContext) => void): SelectorContext | null {
  const [context, set_context] = useState<SelectorContext | null>(null);
  const loaded_handler = useRef(on_loaded);
  loaded_handler.current = on_loaded;
  useEffect(() => {
    let live = true;
    invoke_command<SelectorContext>("selector_context")
      .then((answer) => {
        if (!live || !answer) return;
        const loaded: SelectorContext = {
          ...answer,
          windows: Array.isArray(answer.windows) ? answer.windows : [],
          savedRegions: Array.isArray(answer.savedRegions) ? answer.savedRegions : [],
        };
        set_context(loaded);
        loaded_handler.current(loaded);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return context;
}

// Drawing, moving and resizing the selection with the pointer, followed on the whole page; a press
// that does not move picks the window under it.
function use_pointer_gestures(
  latest: RefObject<Latest>,
  set_selection: (rect: Rect | null) => void,
  set_picked_window: (id: number | null) => void,
) {
  const [mode, set_mode_state] = useState<PointerMode>(IDLE);
  const [pointer, set_pointer] = useState({ x: -100, y: -100 });
  const mode_ref = useRef<PointerMode>(IDLE);

  const set_mode = useCallback((next: PointerMode) => {
    mode_ref.current = next;
    set_mode_state(next);
  }, []);

  useEffect(() => {
    const on_move = (event: PointerEvent) => {
      const x = event.clientX;
      const y = event.clientY;
      set_pointer({ x, y });
      const current = mode_ref.current;
      if (current.name === "drawing") {
        set_selection(normalize_rect(current.anchorX, current.anchorY, x, y));
      } else if (current.name === "moving") {
        const { startRect: r } = current;
        set_selection({ x: r.x + x - current.startX, y: r.y + y - current.startY, w: r.w, h: r.h });
      } else if (current.name === "resizing") {
        set_selection(resize_rect(current.startRect, current.edge, x - current.startX, y - current.startY));
      }
    };

    const on_release = (event: PointerEvent) => {
      const current = mode_ref.current;
      if (current.name === "drawing") {
        const drawn = normalize_rect(current.anchorX, current.anchorY, event.clientX, event.clientY);
        if (drawn.w < CLICK_THRESHOLD_PX && drawn.h < CLICK_THRESHOLD_PX) {
          const target = window_at(latest.current.context?.windows, event.clientX, event.clientY);
          set_selection(target ? { ...target.rect } : null);
          set_picked_window(target ? target.id : null);
        } else if (!is_valid_selection(drawn)) {
          set_selection(null);
        } else {
          set_selection(drawn);
        }
      }
      set_mode(IDLE);
    };

    window.addEventListener("pointermove", on_move);
    window.addEventListener("pointerup", on_release);
    window.addEventListener("pointercancel", on_release);
    return () => {
      window.removeEventListener("pointermove", on_move);
      window.removeEventListener("pointerup", on_release);
      window.removeEventListener("pointercancel", on_release);
    };
  }, [latest, set_selection, set_picked_window, set_mode]);

  return { mode, pointer, set_mode };
}

// Escape cancels and Enter confirms, wherever the focus is.
function use_selector_keys(confirm: () => void, cancel: () => void) {
  const handlers = useRef({ confirm, cancel });
  handlers.current = { confirm, cancel };
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      // Keys that belong to an input method's composition (its Escape drops the candidate text).
      if (event.isComposing) return;
      if (event.key === "Escape") {
        event.preventDefault();
        handlers.current.cancel();
      } else if (event.key === "Enter") {
        // Keeps a focused button from confirming a second time through its own activation.
        event.preventDefault();
        if (event.repeat) return;
        handlers.current.confirm();
      }
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, []);
}

export function RegionSelectorView() {
  const [selection, set_selection] = useState<Rect | null>(null);
  const [picked_window, set_picked_window] = useState<number | null>(null);
  const [area_name, set_area_name] = useState("");
  const latest = useRef<Latest>({ context: null, selection, picked_window, area_name });
  const context = use_selector_context((loaded) => {
    latest.current.context = loaded;
    if (loaded.lastRegion?.rect) set_selection({ ...loaded.lastRegion.rect });
  });
  useLayoutEffect(() => {
    latest.current = { context, selection, picked_window, area_name };
  });
  const viewport = use_viewport_size();
  const { mode, pointer, set_mode } = use_pointer_gestures(latest, set_selection, set_picked_window);

  const confirm_latest = () => {
    const { selection: current, picked_window: window_id, area_name: name } = latest.current;
    if (!is_valid_selection(current)) return;
    invoke_command("selector_confirm", { choice: selector_choice(current, window_id, name) }).catch(() => undefined);
  };

  const cancel = () => {
    invoke_command("selector_cancel").catch(() => undefined);
  };

  use_selector_keys(confirm_latest, cancel);

  const on_page_press = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest("[data-ui]")) return;
    const x = event.clientX;
    const y = event.clientY;
    if (selection && point_in_rect(x, y, selection)) {
      set_mode({ name: "moving", startRect: selection, startX: x, startY: y });
      return;
    }
    set_picked_window(null);
    set_selection(null);
    set_mode({ name: "drawing", anchorX: x, anchorY: y });
  };

  const on_handle_press = (edge: Edge) => (event: ReactPointerEvent<HTMLDivElement>) => {
    event.stopPropagation();
    if (!selection) return;
    set_picked_window(null);
    set_mode({ name: "resizing", edge, startRect: selection, startX: event.clientX, startY: event.clientY });
  };

  const hovered: SelectableWindow | null =
    mode.name === "idle" && !selection ? window_at(context?.windows, pointer.x, pointer.y) : null;
  const show_crosshair = mode.name === "idle" && !selection && !hovered;
  const valid = is_valid_selection(selection);
  const show_popover = valid && mode.name === "idle";
  const chips = !selection && context ? context.savedRegions.slice(0, MAX_SAVED_CHIPS) : [];
  const popover = selection ? popover_position(selection, viewport.width, viewport.height) : null;
  const will_save = area_name.trim() !== "";

  return (
    <div
      className="selector-page"
      data-mode={mode.name}
      style={{ cursor: mode.name === "moving" ? "grabbing" : "crosshair" }}
      onPointerDown={on_page_press}
      onContextMenu={(event) => event.preventDefault()}
    >
      {!selection ? <div className="selector-dim" data-testid="selector-dim" /> : null}

      <AnimatePresence>
        {hovered ? (
          <motion.div
            key={hovered.id}
            className="selector-window-highlight"
            data-testid="window-highlight"
            style={{ left: hovered.rect.x, top: hovered.rect.y, width: hovered.rect.w, height: hovered.rect.h }}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.12 }}
          >
            <span className="selector-window-label">{hovered.app_name || hovered.title}</span>
          </motion.div>
        ) : null}
      </AnimatePresence>

      {show_crosshair ? (
        <>
          <div className="selector-crosshair-v" data-testid="crosshair" style={{ left: pointer.x }} />
          <div className="selector-crosshair-h" style={{ top: pointer.y }} />
        </>
      ) : null}

      {selection ? (
        <div
          className="selector-box"
          data-testid="selection"
          style={{
            left: selection.x,
            top: selection.y,
            width: selection.w,
            height: selection.h,
            cursor: mode.name === "moving" ? "grabbing" : "grab",
          }}
        >
          <div className="selector-box-outline selector-box-outline-white" />
          <div className="selector-box-outline selector-box-outline-brand" />
          <div className="selector-size-label tnum" data-testid="size-label">
            {size_label(selection)}
          </div>
          {HANDLE_EDGES.map((edge) => (
            <div
              key={edge}
              data-ui=""
              data-handle={edge}
              className={`selector-handle selector-handle-${edge} ${edge.length === 2 ? "selector-handle-corner" : "selector-handle-side"}`}
              style={{ cursor: edge_cursor(edge) }}
              onPointerDown={on_handle_press(edge)}
            />
          ))}
        </div>
      ) : null}

      <AnimatePresence>
        {!selection ? (
          <motion.div
            key="hint"
            className="selector-hint"
            initial={{ opacity: 0, y: -10, x: "-50%" }}
            animate={{ opacity: 1, y: 0, x: "-50%" }}
            exit={{ opacity: 0, y: -10, x: "-50%" }}
          >
            <span>Drag to select an area</span>
            <span className="selector-hint-separator">·</span>
            <span>Click a window</span>
            <span className="selector-hint-separator">·</span>
            <span className="selector-hint-key">Esc</span>
            <span>to cancel</span>
          </motion.div>
        ) : null}
      </AnimatePresence>

      {chips.length > 0 ? (
        <div className="selector-chips">
          {chips.map((region, position) => (
            <button
              key={`${position}:${region.name}`}
              type="button"
              data-ui=""
              className="selector-chip press"
              onClick={() => {
                set_selection({ ...region.rect });
                set_picked_window(null);
              }}
            >
              <BookmarkIcon size={12} strokeWidth={2.2} aria-hidden="true" />
              {region.name}
            </button>
          ))}
        </div>
      ) : null}

      <AnimatePresence>
        {show_popover && popover ? (
          <motion.div
            key="popover"
            className="selector-popover"
            data-ui=""
            style={{ left: popover.left, top: popover.top }}
            initial={{ opacity: 0, y: 8, scale: 0.97 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: 6, scale: 0.98 }}
            transition={{ duration: 0.16, ease: "easeOut" }}
          >
            <label className="selector-name">
              <BookmarkIcon className="selector-name-icon" size={13} strokeWidth={2.1} aria-hidden="true" />
              <input
                className="selector-name-input"
                type="text"
                placeholder="Name this area to save it for reuse"
                aria-label="Area name"
                value={area_name}
                onChange={(event) => set_area_name(event.target.value)}
              />
            </label>
            <div className="selector-popover-row">
              <button type="button" className="selector-cancel press" aria-label="Cancel" onClick={cancel}>
                <CloseIcon size={16} strokeWidth={2.2} aria-hidden="true" />
              </button>
              <button type="button" className="selector-start press" onClick={confirm_latest}>
                <span className="selector-start-dot" aria-hidden="true" />
                {will_save ? "Save & start recording" : "Start recording"}
              </button>
            </div>
          </motion.div>
        ) : null}
      </AnimatePresence>
    </div>
  );
}
