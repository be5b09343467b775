#!/usr/bin/env python3
"""Prints the ratios the benchmarks are judged by, from Google Benchmark JSON files.

Usage: bench/report.py all.json [one_core.json]
"""
import json
import re
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def by_name(run):
    return {re.sub(r"/(iterations:\d+|real_time|manual_time)", "", b["name"]): b for b in run["benchmarks"]
            if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")}


def encode_ratios(run, title):
    rows = by_name(run)
    print(f"\n{title} ({run['context'].get('num_cpus')} CPUs listed, "
          f"load {', '.join(f'{x:.2f}' for x in run['context'].get('load_avg', []))})")
    print(f"  {'frame':<28} {'ours ms':>9} {'libpng ms':>10} {'faster':>8} {'size':>8}")
    for name, ours in rows.items():
        m = re.fullmatch(r"encode_png/(.+)/parallel", name)
        if not m or f"encode_png/{m.group(1)}/libpng" not in rows:
            continue
        ref = rows[f"encode_png/{m.group(1)}/libpng"]
        speed = ref["real_time"] / ours["real_time"]
        size = ours["png_bytes"] / ref["png_bytes"]
        print(f"  {m.group(1):<28} {ours['real_time']:>9.2f} {ref['real_time']:>10.2f} {speed:>7.2f}x "
              f"{(size - 1) * 100:>+7.2f}%")


def pipeline(run):
    rows = by_name(run)
    print("\npipeline")
    for name, b in rows.items():
        if name.startswith("click_to"):
            print(f"  {name:<34} median {b['p50_ms']:.2f} ms, 90th {b['p90_ms']:.2f} ms, max {b['max_ms']:.2f} ms")
        elif name.startswith(("stalled_capture", "failing_capture")):
            print(f"  {name:<34} peak {b['peak_MB']:.1f} MB (at start {b['start_MB']:.1f} MB, "
                  f"{b['held_MB']:.1f} MB once encoded), {b['ms_per_step']:.2f} ms per step, "
                  f"{b['threads']:.0f} threads")
        elif name.startswith("startup_to_main"):
            print(f"  {name:<34} {b['real_time']:.1f} ms")
        elif name.startswith("encode_screenshot"):
            kind = "JPEG" if b.get("jpeg") else "PNG"
            print(f"  {name:<34} {b['real_time']:.2f} ms, {b['bytes'] / 1e6:.2f} MB {kind}")


def ratio(rows, frame):
    ours, ref = rows.get(f"encode_png/{frame}/parallel"), rows.get(f"encode_png/{frame}/libpng")
    if not ours or not ref:
        return None
    return ref["real_time"] / ours["real_time"], ours["png_bytes"] / ref["png_bytes"] - 1


def targets(run, one_core):
    rows = by_name(run)
    print("\ntargets")

    def line(text, met):
        print(f"  [{'met' if met else 'NOT met'}] {text}")

    for frame in ("desktop/1920x1080", "desktop/3840x2160", "web_page/1920x1080", "web_page/3840x2160"):
        r = ratio(rows, frame)
        if r:
            line(f"every core, {frame}: {r[0]:.2f}x faster (>= 7x), {r[1] * 100:+.2f}% size (<= +5%)",
                 r[0] >= 7 and r[1] <= 0.05)
        r1 = ratio(by_name(one_core), frame) if one_core else None
        if r1:
            line(f"one core, {frame}: {r1[0]:.2f}x (not slower than libpng)", r1[0] >= 1)
    step = rows.get("click_to_step/1920x1080")
    if step:
        line(f"click to step appended, 1080p: median {step['p50_ms']:.2f} ms (< 10 ms)", step["p50_ms"] < 10)
    stalled = rows.get("stalled_capture/1920x1080/500")
    if stalled:
        line(f"stalled 500-step 1080p capture: peak {stalled['peak_MB']:.1f} MB (< 300 MB)", stalled["peak_MB"] < 300)


def errors(run):
    for b in run["benchmarks"]:
        if b.get("error_occurred"):
            print(f"  {b['name']}: FAILED: {b.get('error_message', '')}")


def main():
    run = load(sys.argv[1])
    errors(run)
    encode_ratios(run, "PNG encoding, every core")
    if len(sys.argv) > 2:
        encode_ratios(load(sys.argv[2]), "PNG encoding, one core (taskset -c 0)")
    pipeline(run)
    targets(run, load(sys.argv[2]) if len(sys.argv) > 2 else None)


if __name__ == "__main__":
    main()
