// One static server over dist/ and one Chromium for the whole browser run; each test file connects
// to the browser and opens its own contexts.
import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";
import { start_static_server } from "./static-server";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "./chromium";

declare module "vitest" {
  export interface ProvidedContext {
    base_url: string;
    ws_endpoint: string;
    screenshot_dir: string;
  }
}

const ui_root = fileURLToPath(new URL("../../../", import.meta.url));

export default async function setup(project: TestProject) {
  const dist = `${ui_root}dist`;
  if (!existsSync(`${dist}/index.html`)) {
    throw new Error("ui/dist is missing: run `npm run build` first (`npm test` does)");
  }
  const screenshot_dir = `${ui_root}screenshots`;
  await mkdir(screenshot_dir, { recursive: true });

  const fixtures = `${ui_root}tests/browser/fixtures/dist`;
  if (!existsSync(`${fixtures}/widgets.html`)) {
    throw new Error("the widget gallery is missing: run `npm run build:fixtures` first (`npm test` does)");
  }
  const server = await start_static_server(dist, { "/__fixtures__/": fixtures });
  const browser = await chromium.launchServer({
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
    headless: true,
  });
  project.provide("base_url", server.url);
  project.provide("ws_endpoint", browser.wsEndpoint());
  project.provide("screenshot_dir", screenshot_dir);

  return async () => {
    await browser.close();
    await server.close();
  };
}
