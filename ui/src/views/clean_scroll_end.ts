// A scroll area whose visible end falls between rows, never through one: its height is cut back to
// the last row that fits whole in the space it is given, and scrolling comes to rest with a row's
// end at the bottom edge (see the snap rules in the view's stylesheet).
import { useLayoutEffect, type RefObject } from "react";

// The largest row end that fits in `available`, or null when everything fits. `ends` are the
// rows' bottom edges measured from the top of the scrolled content.
export function clean_scroll_height(ends: readonly number[], content_height: number, available: number): number | null {
  if (content_height <= available + 0.5) return null;
  let best = 0;
  for (const end of ends) if (end <= available + 0.5 && end > best) best = end;
  // Not even one row fits: use the space as it is.
  return best > 0 ? best : available;
}

// `frame` is the element that takes the free height; `area` the scrolling element inside it;
// `rows` a selector of the elements that must not be cut.
export function use_clean_scroll_end(
  frame: RefObject<HTMLElement | null>,
  area: RefObject<HTMLElement | null>,
  rows: string,
): void {
  useLayoutEffect(() => {
    const frame_element = frame.current;
    const area_element = area.current;
    if (!frame_element || !area_element) return;

    const fit = () => {
      const top = area_element.getBoundingClientRect().top - area_element.scrollTop;
      const ends = [...area_element.querySelectorAll<HTMLElement>(rows)].map(
        (row) => row.getBoundingClientRect().bottom - top,
      );
      const height = clean_scroll_height(ends, area_element.scrollHeight, frame_element.clientHeight);
      area_element.style.maxHeight = height === null ? "" : `${height}px`;
    };

    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(frame_element);
    for (const child of area_element.children) observer.observe(child);
    return () => observer.disconnect();
  }, [frame, area, rows]);
}
