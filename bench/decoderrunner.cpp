// SPDX-License-Identifier: MIT
#include "decoderrunner.h"

#include "giflibrunner.h"
#include "oursrunner.h"
#include "qtrunner.h"
#include "stbrunner.h"

namespace quorvel::bench {

std::unique_ptr<DecoderRunner> DecoderRunner::create(std::string_view name)
{
    if (name == "ours")
        return std::make_unique<OursRunner>();
    if (name == "ours-reused")
        return std::make_unique<OursRunner>(OursRunner::Decoder::Reused);
    if (name == "giflib")
        return std::make_unique<GiflibRunner>();
    if (name == "stb_image")
        return std::make_unique<StbRunner>();
    if (name == "qt")
        return std::make_unique<QtRunner>();
    return nullptr;
}

} // namespace quorvel::bench
