// Renders src/assets/app-logo.svg into the 128 x 128 PNG that the page embeds as APP_LOGO.
// Run after changing the drawing: node scripts/render-logo.mjs
import { readFile, writeFile } from "node:fs/promises";
import { chromium } from "playwright-core";

const here = new URL("..", import.meta.url);
const svg = await readFile(new URL("src/assets/app-logo.svg", here), "utf8");

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage({ viewport: { width: 128, height: 128 }, deviceScaleFactor: 1 });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  const png = await page.locator("svg").screenshot({ omitBackground: true });
  await writeFile(new URL("src/assets/app-logo.png", here), png);
  console.log(`app-logo.png: ${png.length} bytes`);
} finally {
  await browser.close();
}
