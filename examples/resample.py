#!/usr/bin/env python3
"""Resample one image three ways with quilvenor._native.

Reads an image with Pillow (or renders a built-in test pattern), hands its
premultiplied RGBA8 pixels to the engine, builds one graph with three outputs
(a Lanczos3 downscale in linear light, a Lanczos3 view crop and an affine
bilinear rotation), writes the graph's canonical JSON, evaluates each output
under the budget that Engine.requirements reports, and writes each result as
a PNG.
"""

import argparse
import math
import pathlib
import sys
import time

from PIL import Image, ImageDraw

import quilvenor._native as q

SOURCE, DOWNSCALE, CROP, ROTATE = 1, 2, 3, 4


def test_pattern(width=480, height=320):
    """A gradient with a checkerboard, rings and a translucent band."""
    image = Image.new("RGBA", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            checker = ((x // 16) + (y // 16)) % 2
            r = int(255 * x / (width - 1))
            g = int(255 * y / (height - 1))
            b = 200 if checker else 60
            pixels[x, y] = (r, g, b, 255)
    draw = ImageDraw.Draw(image)
    cx, cy = width // 2, height // 2
    for k in range(12, 0, -1):
        radius = k * min(width, height) // 28
        shade = 255 if k % 2 else 0
        draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), outline=(shade, shade, shade, 255), width=2)
    # A partly transparent band exercises premultiplied alpha.
    band = Image.new("RGBA", (width, height // 5), (255, 64, 0, 96))
    image.alpha_composite(band, (0, height // 10))
    corner = Image.new("RGBA", (width // 4, height // 4), (0, 0, 0, 0))
    image.paste(corner, (width - width // 4, height - height // 4))
    return image


def load_source(path):
    if path is None:
        return test_pattern(), "built-in test pattern"
    with Image.open(path) as opened:
        return opened.convert("RGBA"), str(path)


def add_resampler(builder, node, operation, source_size, destination_size):
    """One node reading the source, with its source and destination sizes."""
    builder.add_node(node, operation)
    builder.connect(SOURCE, "result", node, "source")
    names = ["source_width", "source_height", "destination_width", "destination_height"]
    for name, value in zip(names, [*source_size, *destination_size]):
        builder.set_integer(node, name, value)


def build_graph(revision, width, height):
    builder = q.GraphBuilder(1)
    builder.set_label("quilvenor example: downscale, crop, rotate")
    builder.add_node(SOURCE, "quilvenor.source.raster")
    builder.set_source_revision(SOURCE, revision)

    sizes = {}

    # Lanczos3 downscale to a quarter of the area, mixed in linear light.
    down_w, down_h = max(1, width // 2), max(1, height // 2)
    add_resampler(builder, DOWNSCALE, "quilvenor.resample.lanczos3", (width, height), (down_w, down_h))
    builder.set_enum(DOWNSCALE, "working_space", "srgb_linear")
    builder.add_output("downscaled", DOWNSCALE)
    sizes["downscaled"] = (down_w, down_h)

    # Lanczos3 view: the central half of the source, sampled pixel for pixel.
    crop_w, crop_h = max(1, width // 2), max(1, height // 2)
    add_resampler(builder, CROP, "quilvenor.resample.lanczos3-view", (width, height), (crop_w, crop_h))
    builder.set_scalar(CROP, "source_center_x", float((width - crop_w) // 2))
    builder.set_scalar(CROP, "source_center_y", float((height - crop_h) // 2))
    builder.set_scalar(CROP, "source_step_x", 1.0)
    builder.set_scalar(CROP, "source_step_y", 1.0)
    builder.add_output("crop", CROP)
    sizes["crop"] = (crop_w, crop_h)

    # Affine bilinear rotation by 20 degrees about the image centre. The
    # transform maps output pixel indices to source coordinates.
    angle = math.radians(20.0)
    c, s = math.cos(angle), math.sin(angle)
    cx, cy = (width - 1) / 2.0, (height - 1) / 2.0
    add_resampler(builder, ROTATE, "quilvenor.resample.affine-bilinear", (width, height), (width, height))
    for name, value in [
        ("source_m11", c),
        ("source_m12", -s),
        ("source_m21", s),
        ("source_m22", c),
        ("source_tx", cx - c * cx - s * cy),
        ("source_ty", cy + s * cx - c * cy),
    ]:
        builder.set_scalar(ROTATE, name, value)
    builder.set_enum(ROTATE, "edge_mode", "transparent")
    builder.add_output("rotated", ROTATE)
    sizes["rotated"] = (width, height)

    return builder.build(), sizes


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", nargs="?", type=pathlib.Path, help="image to read (default: a test pattern)")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("example-output"),
                        help="folder for the graph JSON and the PNG results")
    args = parser.parse_args(argv)

    image, origin = load_source(args.image)
    width, height = image.size
    premultiplied = image.convert("RGBa").tobytes()

    engine = q.Engine()
    revision = engine.add_rgba8(premultiplied, width, height)
    print(f"quilvenor {q.package_version()}: source {origin}, {width}x{height}, revision {revision}")

    graph, sizes = build_graph(revision, width, height)
    args.output.mkdir(parents=True, exist_ok=True)
    graph_path = args.output / "graph.json"
    graph_path.write_text(graph.to_json(), encoding="utf-8")
    # The text reads back, verified, as the same graph.
    if q.Graph.from_json(graph_path.read_text(encoding="utf-8")).content_id != graph.content_id:
        raise SystemExit("graph JSON did not read back as the same graph")
    print(f"graph {graph.content_id} written to {graph_path}")

    compiled = engine.compile(graph)
    for name, (out_w, out_h) in sizes.items():
        region = q.Region(0, 0, out_w, out_h)
        needs = engine.requirements(compiled, name, region)
        budget = q.EvaluationBudget(memory_bytes=needs.memory_bytes, scratch_bytes=needs.scratch_bytes)
        started = time.perf_counter()
        result = engine.evaluate(compiled, name, region, budget)
        elapsed = time.perf_counter() - started

        png_path = args.output / f"{name}.png"
        Image.frombytes("RGBa", (result.width, result.height), result.pixels).convert("RGBA").save(png_path)
        print(
            f"{name}: {png_path} {result.width}x{result.height} product {result.product_id} "
            f"peak {result.peak_memory_bytes} bytes in {elapsed * 1000:.1f} ms"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
