/*
 * Hands the embedded asset table to the provider that decompresses entries on request.
 */
#include "velmor/context/asset_table.hpp"
#include "velmor/context/context.hpp"

namespace velmor::context {

std::unique_ptr<framework::AssetProvider> make_embedded_assets()
{
    return make_table_assets(embedded_asset_table());
}

}  // namespace velmor::context
