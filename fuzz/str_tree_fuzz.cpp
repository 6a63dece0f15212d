// str_tree_fuzz.cpp - the string tree, run as a sequence of operations and
// compared with std::set after every step.
//
// Input: a sequence of operations, each an operation byte, a length byte
// (0 to 7) and that many key bytes (a NUL ends the key early): add, find,
// find-next, delete, delete-all.  After each step the tree's walk
// (str_tree_add_array) must list exactly the set's strings in the set's
// order, which is unsigned byte order.
#include "fuzz_store.h"
#include "orvex-ui-util.h"
#include "platform/patricia.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace orvex::fuzz;

namespace {

std::string show(const std::set<std::string> &s)
{
    std::string out;
    for (const std::string &k : s)
        out += "[" + k + "]";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    struct patricia_root root;
    FUZZ_CHECK(str_tree_init(&root) == 0, "str_tree_init", input, "0", "");
    std::set<std::string> model;
    std::vector<const char *> array;

    for (size_t i = 0; i + 1 < size;) {
        const int op = data[i] % 5;
        const size_t n = std::min<size_t>(data[i + 1] % 8, size - i - 2);
        const std::string key = std::string(reinterpret_cast<const char *>(data + i + 2), n).c_str();
        i += 2 + n;
        switch (op) {
        case 0:
            FUZZ_CHECK(str_tree_add(&root, key.c_str()) == 1, "str_tree_add", input, key, "0");
            model.insert(key);
            break;
        case 1:
            FUZZ_CHECK(str_tree_find(&root, key.c_str()) == static_cast<int>(model.count(key)), "str_tree_find",
                       input, key, "");
            break;
        case 2: {
            char *next = str_tree_find_next(&root, key.c_str());
            auto want = model.upper_bound(key);
            const std::string got = next ? next : "<none>";
            FUZZ_CHECK((next == nullptr) == (want == model.end()) && (!next || got == *want),
                       "str_tree_find_next", input, key + " -> " + (want == model.end() ? "<none>" : *want), got);
            std::free(next);
            break;
        }
        case 3:
            FUZZ_CHECK(str_tree_delete(&root, key.c_str()) == static_cast<int>(model.erase(key)), "str_tree_delete",
                       input, key, "");
            break;
        case 4:
            FUZZ_CHECK(str_tree_delete_all(&root) == 0, "str_tree_delete_all", input, "0", "");
            model.clear();
            break;
        }
        array.assign(model.size() + 1, nullptr);
        const int n_walked = str_tree_add_array(&root, array.data());
        std::set<std::string> walked;
        std::vector<std::string> order;
        for (int k = 0; k < n_walked && k < static_cast<int>(model.size()); ++k)
            order.push_back(array[k]);
        FUZZ_CHECK(n_walked == static_cast<int>(model.size()) &&
                       std::equal(order.begin(), order.end(), model.begin(), model.end()),
                   "the tree's walk differs from the set", input, show(model),
                   show(std::set<std::string>(order.begin(), order.end())) + " (" + std::to_string(n_walked) + ")");
    }
    str_tree_delete_all(&root);
    return 0;
}
