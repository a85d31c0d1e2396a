/*
 * A fixture builds six graphs over one 40-by-40 raster and one coverage source, compiles them, and
 * evaluates every request once on one thread to record its product key and bytes. The test then
 * shares a const Engine among four evaluators, a planner, a reader and a canceller. Evaluators
 * compare each result with its recorded reference and publish it under a mutex, and the reader
 * drains what they publish. Planner and reader stop once the evaluator countdown reaches zero. The
 * last graph is kept out of the request list and serves only the canceller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"

// Threads sharing one engine, as evaluations with the interpreter lock
// released do: evaluators, a compiler and planner, a reader of published
// results and a canceller all at once. Meant to be run under ThreadSanitizer
// too (scripts/tsan.sh); without it, it still checks that every thread sees
// what one thread alone would.

namespace quilvenor::engine {
namespace {

using namespace testing;

constexpr std::uint64_t side = 40;

struct Request {
    std::size_t graph;
    const char* output;
    core::IntRect region;
};

struct Published {
    runtime::ProductKey key;
    std::vector<std::uint8_t> bytes;
};

class SharedEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const auto raster = *engine_.add_rgba8(random_rgba8(side * side, 3), side, side);
        const auto coverage = *engine_.add_coverage8(random_bytes(side * side, 4), side, side);
        const auto r = raster.content_id();
        const auto c = coverage.content_id();

        // Takes the recorder by value and returns it with the six source_* affine coefficients set
        // on one node, so the chain can continue with output and build.
        auto affine = [](GraphRecorder g, std::uint64_t node, double m11, double m12, double m21, double m22,
                         double tx, double ty) {
            return g.scalar(node, "source_m11", m11)
                .scalar(node, "source_m12", m12)
                .scalar(node, "source_m21", m21)
                .scalar(node, "source_m22", m22)
                .scalar(node, "source_tx", tx)
                .scalar(node, "source_ty", ty);
        };
        // Two views and a resize of one source: their Lanczos operations
        // share coefficient caches across threads.
        graphs_.push_back(GraphRecorder()
                              .source(1, raster_source, r)
                              .node(2, lanczos3_view)
                              .feed(1, 2)
                              .sizes(2, side, side, 30, 30)
                              .scalar(2, "source_step_x", 1.25)
                              .scalar(2, "source_step_y", 0.75)
                              .choice(2, "edge_mode", "reflect")
                              .output("out", 2)
                              .build());
        graphs_.push_back(GraphRecorder()
                              .source(1, raster_source, r)
                              .node(2, lanczos3)
                              .feed(1, 2)
                              .sizes(2, side, side, 17, 23)
                              .node(3, lanczos3_view)
                              .feed(2, 3)
                              .sizes(3, 17, 23, 20, 20)
                              .scalar(3, "source_step_x", 0.5)
                              .choice(3, "edge_mode", "wrap")
                              .output("out", 3)
                              .build());
        graphs_.push_back(affine(GraphRecorder()
                                     .source(1, raster_source, r)
                                     .node(2, affine_bilinear)
                                     .feed(1, 2)
                                     .sizes(2, side, side, 32, 32)
                                     .choice(2, "edge_mode", "transparent"),
                                 2, 0.8, 0.3, -0.3, 0.8, 9.0, 2.0)
                              .output("out", 2)
                              .build());
        graphs_.push_back(affine(GraphRecorder()
                                     .source(1, coverage_source, c)
                                     .node(2, coverage_affine)
                                     .feed(1, 2)
                                     .sizes(2, side, side, 16, 16)
                                     .choice(2, "filter", "area"),
                                 2, 2.5, 0.0, 0.0, 2.5, 1.0, 1.0)
                              .output("out", 2)
                              .build());
        // Exposes both the identity result and the source node itself; the fixture requests the
        // latter as the whole 40-by-40 image.
        graphs_.push_back(GraphRecorder()
                              .source(1, raster_source, r)
                              .node(2, identity_op)
                              .feed(1, 2)
                              .output("out", 2)
                              .output("whole", 1)
                              .build());
        // Hundreds of taps per pixel over a large region: runs until cancelled.
        graphs_.push_back(GraphRecorder()
                              .source(1, raster_source, r)
                              .node(2, lanczos3_view)
                              .feed(1, 2)
                              .sizes(2, side, side, 3000, 3000)
                              .scalar(2, "source_step_x", 40.0)
                              .scalar(2, "source_step_y", 40.0)
                              .choice(2, "edge_mode", "wrap")
                              .output("out", 2)
                              .build());
        // Every graph must compile. plans_ keeps the same indices as graphs_, which Request::graph
        // relies on.
        for (const auto& g : graphs_) {
            auto plan = engine_.compile(g);
            ASSERT_TRUE(plan.has_value());
            plans_.push_back(std::move(*plan));
        }
        // g + 1 keeps the last, long-running graph out. Five graphs times three regions, plus the
        // whole-image request, give 16 requests. reference_ is filled in the same order, so
        // reference_[i] belongs to requests_[i].
        for (std::size_t g = 0; g + 1 < graphs_.size(); ++g) {
            for (const auto& region : {rect(0, 0, 16, 16), rect(3, 5, 9, 11), rect(1, 0, 15, 7)}) {
                requests_.push_back({g, "out", region});
            }
        }
        requests_.push_back({4, "whole", rect(0, 0, side, side)});
        for (const auto& request : requests_) {
            // References use the same quality and budget as the evaluator threads, so every
            // threaded result must match them in key and bytes.
            auto result = engine_.evaluate(plans_[request.graph], request.output, request.region,
                                           core::standard_quality, budget(1u << 30, 1u << 30));
            ASSERT_TRUE(result.has_value()) << result.error().text();
            reference_.push_back({*result->product_key, bytes_of(result->product)});
        }
    }

    // Members are initialised in declaration order, so the engine exists before SetUp adds sources
    // and compiles against it.
    Engine engine_ = new_engine();
    std::vector<graph::GraphDefinition> graphs_;
    std::vector<graph::CompiledPlan> plans_;
    std::vector<Request> requests_;
    std::vector<Published> reference_;
};

TEST_F(SharedEngine, EvaluatorsPlannersReadersAndCancellersAtOnce) {
    // Threads use only the const interface, so evaluate, compile and requirements must be callable
    // on a const Engine.
    const Engine& engine = engine_;
    std::mutex results_mutex;
    std::vector<runtime::EvaluationResult> results;
    // This count must equal the number of evaluator threads started below, because planner and
    // reader loop until it reaches zero.
    std::atomic<int> evaluators_left{4};
    std::atomic<int> cancelled{0};

    auto evaluator = [&](std::size_t offset) {
        for (std::size_t turn = 0; turn < 3 * requests_.size(); ++turn) {
            // 5 and the 16 requests share no factor, so every 16 turns visit each request once and
            // 48 turns visit each three times. Offset 1 walks 1, 6, 11, 0 and onward. Different
            // offsets keep the four threads on different requests at the same turn.
            const std::size_t i = (turn * 5 + offset) % requests_.size();
            const Request& request = requests_[i];
            auto result = engine.evaluate(plans_[request.graph], request.output, request.region,
                                          core::standard_quality, budget(1u << 30, 1u << 30));
            ASSERT_TRUE(result.has_value()) << result.error().text();
            EXPECT_EQ(*result->product_key, reference_[i].key);
            EXPECT_EQ(bytes_of(result->product), reference_[i].bytes);
            // The comparison runs before the lock, so only the push is serialised; it leaves the
            // product in results for the reader.
            const std::lock_guard lock(results_mutex);
            results.push_back(std::move(*result));
        }
        --evaluators_left;
    };
    auto planner = [&] {
        while (evaluators_left.load() > 0) {
            for (std::size_t g = 0; g + 1 < graphs_.size(); ++g) {
                const auto plan = engine.compile(graphs_[g]);
                ASSERT_TRUE(plan.has_value());
                // Recompiling while evaluations run must yield the same plan content ID as the
                // fixture's compile.
                EXPECT_EQ(plan->content_id, plans_[g].content_id);
                const auto needs = engine.requirements(*plan, "out", rect(0, 0, 16, 16));
                ASSERT_TRUE(needs.has_value());
                EXPECT_GT(needs->memory_bytes, 0u);
            }
        }
    };
    // Reads what the evaluators publish while they go on producing; the
    // product is shared, and its bytes are read outside the lock.
    auto reader = [&] {
        std::size_t seen = 0;
        for (;;) {
            // The countdown is read before the lock so the reader stops only after draining. An
            // evaluator decrements only after its last push, so a zero seen here means every
            // result is already in the vector.
            const bool producing = evaluators_left.load() > 0;
            std::optional<store::ImageProduct> product;
            {
                const std::lock_guard lock(results_mutex);
                if (seen < results.size()) product.emplace(results[seen++].product);
            }
            if (!product) {
                if (!producing) break;
                std::this_thread::yield();
                continue;
            }
            // The bound holds for any bytes. Summing makes the reader touch every byte of the
            // published product outside the lock.
            std::uint64_t sum = 0;
            for (const auto b : product->bytes()) sum += b;
            EXPECT_LE(sum, 255u * product->byte_length());
        }
    };
    // Long evaluations stopped from another thread through their shared flag.
    auto canceller = [&] {
        const auto& long_plan = plans_.back();
        for (int k = 0; k < 3; ++k) {
            auto limits = budget(1u << 30, 1u << 30);
            std::atomic<bool> started{false};
            // started is set just before evaluate, so cancellation may arrive before or during the
            // evaluation; either way the call must fail as cancelled.
            std::thread stopper([&] {
                while (!started.load()) std::this_thread::yield();
                limits.cancellation->cancel();
            });
            started.store(true);
            const auto result = engine.evaluate(long_plan, "out", rect(0, 0, 3000, 3000), core::standard_quality, limits);
            stopper.join();
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), "evaluation was cancelled");
            ++cancelled;
        }
    };

    std::vector<std::thread> threads;
    for (std::size_t o = 0; o < 4; ++o) threads.emplace_back(evaluator, o);
    threads.emplace_back(planner);
    threads.emplace_back(reader);
    threads.emplace_back(canceller);
    for (auto& t : threads) t.join();
    EXPECT_EQ(cancelled.load(), 3);
    // Four evaluators of 48 evaluations each store 4 × 3 × 16 = 192 results.
    EXPECT_EQ(results.size(), 4 * 3 * requests_.size());
}

}  // namespace
}  // namespace quilvenor::engine
