"""Graph and source helpers shared by the engine-level tests."""

import random

import quilvenor._native as q

RASTER_SOURCE = "quilvenor.source.raster"
COVERAGE_SOURCE = "quilvenor.source.coverage"
IDENTITY = "quilvenor.core.identity"
LANCZOS3 = "quilvenor.resample.lanczos3"
LANCZOS3_VIEW = "quilvenor.resample.lanczos3-view"
AFFINE_BILINEAR = "quilvenor.resample.affine-bilinear"
AFFINE_NEAREST = "quilvenor.resample.affine-nearest"
COVERAGE_AFFINE = "quilvenor.resample.coverage-affine"

BIG = q.EvaluationBudget(memory_bytes=2**40, scratch_bytes=2**40)


def premultiplied_pixels(width, height, seed=1):
    """Random valid premultiplied RGBA8 bytes: no colour byte above alpha."""
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(width * height):
        a = rng.randrange(256)
        out += bytes([rng.randrange(a + 1), rng.randrange(a + 1), rng.randrange(a + 1), a])
    return bytes(out)


def source_graph(revision, operation=RASTER_SOURCE, output="result", revision_id=1):
    b = q.GraphBuilder(revision_id)
    b.add_node(1, operation)
    b.set_source_revision(1, revision)
    b.add_output(output, 1)
    return b.build()


def set_sizes(b, node, source, destination):
    for name, value in zip(
        ["source_width", "source_height", "destination_width", "destination_height"], [*source, *destination]
    ):
        b.set_integer(node, name, value)


def source_read_by(revision, source_operation, operation, source, destination):
    """A builder whose node 1 is a source of `revision` and whose node 2 runs
    `operation` on it, with its source and destination sizes set."""
    b = q.GraphBuilder(1)
    b.add_node(1, source_operation)
    b.set_source_revision(1, revision)
    b.add_node(2, operation)
    b.connect(1, "result", 2, "source")
    set_sizes(b, 2, source, destination)
    return b


def view_graph(revision, source, destination, center=(0.0, 0.0), step=(1.0, 1.0), edge_mode="clamp"):
    """A raster source read through a Lanczos3 view, output "view"."""
    b = source_read_by(revision, RASTER_SOURCE, LANCZOS3_VIEW, source, destination)
    b.set_scalar(2, "source_center_x", center[0])
    b.set_scalar(2, "source_center_y", center[1])
    b.set_scalar(2, "source_step_x", step[0])
    b.set_scalar(2, "source_step_y", step[1])
    b.set_enum(2, "edge_mode", edge_mode)
    b.add_output("view", 2)
    return b.build()


def affine_graph(revision, source, destination, matrix=(1.0, 0.0, 0.0, 1.0, 0.0, 0.0), operation=AFFINE_BILINEAR,
                 edge_mode="transparent", coverage=False, filter=None):
    """A source read through one affine sampling operation, output "warped"."""
    b = source_read_by(revision, COVERAGE_SOURCE if coverage else RASTER_SOURCE,
                       COVERAGE_AFFINE if coverage else operation, source, destination)
    for name, value in zip(["source_m11", "source_m12", "source_m21", "source_m22", "source_tx", "source_ty"], matrix):
        b.set_scalar(2, name, value)
    b.set_enum(2, "edge_mode", edge_mode)
    if filter is not None:
        b.set_enum(2, "filter", filter)
    b.add_output("warped", 2)
    return b.build()


def resize_graph(revision, source, destination, working_space="srgb_linear"):
    """A raster source through a Lanczos3 resize, output "small"."""
    b = source_read_by(revision, RASTER_SOURCE, LANCZOS3, source, destination)
    b.set_enum(2, "working_space", working_space)
    b.add_output("small", 2)
    return b.build()
