// The page's modules import only downward: the foundation knows no widget, a widget no view, a view
// not the main window, and only the root knows every view.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, test } from "vitest";

const SRC = resolve(__dirname, "../../src");

// Lowest first; a module may import its own layer and the layers below it.
const LAYERS: { name: string; paths: string[] }[] = [
  { name: "types, assets, style, shell clients", paths: ["types", "assets", "style", "shell"] },
  { name: "foundation and the browser mock", paths: ["foundation", "mock"] },
  { name: "widgets", paths: ["widgets"] },
  { name: "views", paths: ["views"] },
  { name: "main window", paths: ["main-window"] },
  { name: "root", paths: ["RootView", "main"] },
];

function layer_of(file: string): number {
  // A folder, or a file at the top given with or without its extension.
  const top = relative(SRC, file)
    .split("/")[0]
    .replace(/\.tsx?$/, "");
  const index = LAYERS.findIndex((layer) => layer.paths.includes(top));
  if (index < 0) throw new Error(`${relative(SRC, file)} belongs to no layer`);
  return index;
}

function source_files(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return source_files(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// Relative imports, static and dynamic, of side effects too (a stylesheet).
function imports_of(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found = [...text.matchAll(/(?:from\s+|import\s*\(?\s*)"(\.[^"]+)"/g)].map((match) => match[1]);
  return found.map((specifier) => resolve(dirname(file), specifier));
}

describe("page layers", () => {
  test("every module lies in a layer and imports only its own layer or lower ones", () => {
    const upward: string[] = [];
    for (const file of source_files(SRC)) {
      for (const target of imports_of(file)) {
        if (layer_of(target) > layer_of(file)) upward.push(`${relative(SRC, file)} -> ${relative(SRC, target)}`);
      }
    }
    expect(upward).toEqual([]);
  });

  test("the check sees an upward import", () => {
    expect(layer_of(join(SRC, "views/HomeView.tsx"))).toBeGreaterThan(layer_of(join(SRC, "widgets/Button.tsx")));
    expect(imports_of(join(SRC, "main.tsx"))).toContain(join(SRC, "RootView"));
  });
});
