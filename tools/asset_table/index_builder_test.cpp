/*
 * Checks build_index together with the lookup find_entry. The tests build an index, lay the
 * entries out in slot order through table_over and look keys up in the result. Builder and lookup
 * therefore have to agree on the hashing and the slot arithmetic.
 */
#include "index_builder.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::asset_table {
namespace {

// Keys shaped like a front-end build: hashed chunk names, nested folders, near-identical names.
std::vector<std::string> synthetic_keys(std::size_t count)
{
    std::vector<std::string> keys{"/index.html", "/_headers", "/fw-theme-preload.js"};
    for (std::size_t i = 0; keys.size() < count; ++i) {
        auto n = std::to_string(i);
        // For i = 1 the product 2654435761 leaves 54435761, which gives
        // /assets/lang-1-54435761.js.
        keys.push_back("/assets/lang-" + n + "-" + std::to_string(i * 2654435761u % 100000000) + ".js");
        // A pass can add two keys, so the count is tested again between them.
        if (keys.size() < count)
            keys.push_back("/assets/theme-" + n + ".css");
    }
    return keys;
}

context::AssetTable table_over(const PerfectHashIndex &index, const std::vector<std::string> &keys,
                               std::vector<context::AssetEntry> &entries)
{
    entries.clear();
    // An entry's position is its slot number, so the order follows index.slots and not the key
    // list.
    for (auto key_index : index.slots)
        entries.push_back({keys[key_index], 0, 0});
    return {entries, index.displacements, index.hash_key, nullptr, {}};
}

TEST(PerfectHashIndex, FindsEveryKeyAndNothingElse)
{
    for (std::size_t count : {1u, 3u, 127u, 128u, 129u, 400u, 636u}) {
        SCOPED_TRACE(count);
        auto keys = synthetic_keys(count);
        auto index = build_index(keys);
        ASSERT_TRUE(index);
        ASSERT_EQ(index->slots.size(), keys.size());
        // A set drops repeats, so equal sizes mean that no key index fills two slots.
        EXPECT_EQ(std::set<std::size_t>(index->slots.begin(), index->slots.end()).size(), keys.size());

        std::vector<context::AssetEntry> entries;
        auto table = table_over(*index, keys, entries);
        for (const auto &key : keys) {
            const auto *entry = context::find_entry(table, key);
            ASSERT_NE(entry, nullptr) << key;
            EXPECT_EQ(entry->key, key);
        }
        // Near misses: a name cut short, names with one character more, the empty string and a
        // change of case. The hash formula sends even an unknown key to some slot, so only
        // comparing the stored key can reject it.
        for (std::string missing : {"/index.htm", "/index.html/", "", "/assets/lang-0-0.jss", "/INDEX.HTML"})
            EXPECT_EQ(context::find_entry(table, missing), nullptr) << missing;
    }
}

TEST(PerfectHashIndex, EmptyTableFindsNothing)
{
    auto index = build_index({});
    ASSERT_TRUE(index);
    std::vector<context::AssetEntry> entries;
    auto table = table_over(*index, {}, entries);
    EXPECT_EQ(context::find_entry(table, "/index.html"), nullptr);
}

}  // namespace
}  // namespace velmor::asset_table
