// The platform sorts against std::sort, std::stable_sort and the C library's
// qsort, on 1e6 elements of 4, 8 and 32 bytes in four input orders. Ours
// take the library comparators as the typed arrays do (compared inline for
// 4- and 8-byte elements), and once more a comparator of our own (a call per
// comparison); the standard sorts compare inline, and std::sort once more
// through the comparator pointer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "libpal/basic/cmp.h"
#include "libpal/basic/sort.h"

namespace {

constexpr size_t k_count = 1000000;

template <size_t S>
struct Elem {
    int64_t key;
    char pad[S - 8];
};
template <>
struct Elem<8> {
    int64_t key;
};
template <>
struct Elem<4> {
    int32_t key;
};

// The library comparator of each element's key type.
template <size_t S>
pl_cmp_proc key_cmp()
{
    return S == 4 ? cmp_pint : cmp_pint64;
}

// A caller's own comparator, which the sorts cannot see into.
template <size_t S>
int own_cmp(const void *a, const void *b)
{
    const auto &x = *static_cast<const Elem<S> *>(a), &y = *static_cast<const Elem<S> *>(b);
    return (x.key > y.key) - (x.key < y.key);
}

template <size_t S>
int own_cmp_r(const void *a, const void *b, void *)
{
    return own_cmp<S>(a, b);
}

enum Order { RANDOM, SORTED, REVERSED, FEW };
const char *const k_order_names[] = {"random", "sorted", "reversed", "few_distinct"};

template <size_t S>
const std::vector<Elem<S>> &input(Order order)
{
    static std::vector<Elem<S>> cache[4];
    std::vector<Elem<S>> &v = cache[order];
    if (v.empty()) {
        std::mt19937_64 rng(42 + order);
        v.resize(k_count);
        for (size_t i = 0; i < k_count; i++) {
            Elem<S> e{};
            switch (order) {
            case RANDOM: e.key = decltype(e.key)(rng() >> 33); break;
            case SORTED: e.key = decltype(e.key)(i); break;
            case REVERSED: e.key = decltype(e.key)(k_count - i); break;
            case FEW: e.key = decltype(e.key)(rng() % 10); break;
            }
            v[i] = e;
        }
    }
    return v;
}

template <size_t S, class Sort>
void run(benchmark::State &state, Order order, Sort sort)
{
    const std::vector<Elem<S>> &in = input<S>(order);
    std::vector<Elem<S>> work(in.size());
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(work.data(), in.data(), in.size() * S);
        state.ResumeTiming();
        sort(work);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * in.size()));
}

template <size_t S>
void register_size()
{
    using V = std::vector<Elem<S>>;
    struct Entry {
        const char *name;
        void (*sort)(V &);
    };
    const Entry entries[] = {
        {"pl_sort", [](V &v) { pl_sort(v.data(), v.size(), S, key_cmp<S>()); }},
        {"pl_sort_own_cmp", [](V &v) { pl_sort(v.data(), v.size(), S, own_cmp<S>); }},
        {"qsort_stack_r", [](V &v) { qsort_stack_r(v.data(), v.size(), S, own_cmp_r<S>, nullptr); }},
        {"timsort_r", [](V &v) { timsort_r(v.data(), v.size(), S, pl_cmp_forward, pl_cmp_arg(key_cmp<S>())); }},
        {"timsort_r_own_cmp", [](V &v) { timsort_r(v.data(), v.size(), S, own_cmp_r<S>, nullptr); }},
        {"std_sort", [](V &v) {
             std::sort(v.begin(), v.end(), [](const Elem<S> &a, const Elem<S> &b) { return a.key < b.key; });
         }},
        {"std_sort_cmp_ptr", [](V &v) {
             pl_cmp_proc cmp = key_cmp<S>();
             benchmark::DoNotOptimize(cmp);
             std::sort(v.begin(), v.end(), [cmp](const Elem<S> &a, const Elem<S> &b) { return cmp(&a, &b) < 0; });
         }},
        {"std_stable_sort", [](V &v) {
             std::stable_sort(v.begin(), v.end(),
                              [](const Elem<S> &a, const Elem<S> &b) { return a.key < b.key; });
         }},
        {"c_qsort", [](V &v) { qsort(v.data(), v.size(), S, key_cmp<S>()); }},
    };
    for (int order = RANDOM; order <= FEW; order++)
        for (const Entry &e : entries) {
            std::string name = std::string("Sort/") + std::to_string(S) + "B/" + k_order_names[order] + "/" + e.name;
            auto sort = e.sort;
            benchmark::RegisterBenchmark(name.c_str(), [order, sort](benchmark::State &st) {
                run<S>(st, Order(order), sort);
            })->Unit(benchmark::kMillisecond);
        }
}

const bool k_registered = [] {
    register_size<4>();
    register_size<8>();
    register_size<32>();
    return true;
}();

}  // namespace
