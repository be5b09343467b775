// Reading pixels of a page's screenshot: the browser decodes the PNG, so no image library is needed.
import type { Page } from "playwright-core";

export type Rgba = [number, number, number, number];

// The colours at the given CSS pixel points of one screenshot of the page (device scale 1).
// `transparent` leaves the page's own background out, so untouched pixels read alpha 0.
export async function screenshot_pixels(
  page: Page,
  points: ReadonlyArray<readonly [number, number]>,
  options: { transparent?: boolean } = {},
): Promise<Rgba[]> {
  const png = await page.screenshot({ omitBackground: options.transparent ?? false });
  return page.evaluate(
    async ([data, at]) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d")!;
      context.drawImage(bitmap, 0, 0);
      return at.map(([x, y]) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data] as Rgba);
    },
    [png.toString("base64"), points] as const,
  );
}

// Relative luminance of an opaque colour, 0 (black) to 1 (white).
export function luminance([r, g, b]: Rgba): number {
  const linear = (channel: number) => {
    const c = channel / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
