// libFuzzer target: the model-file parser and the weight binding on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "drovask/model.h"
#include "drovask/weights.h"

// Parses the input as a model, converts its items to both number forms, then binds the weights and
// computes logits from a vector of 0.5s.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drovask;
    auto model = model::Model::from_mmap(model::Mapping::from_bytes({data, size}));
    if (!model) return 0;
    for (const auto& item : model->items()) {
        (void)item.int8_transposed();
        (void)item.to_f32();
    }
    // The model is moved away here, so its items have to be walked first.
    auto w = weights::Weights::create(std::move(*model));
    if (!w) return 0;
    std::vector<float> logits;
    (void)w->full_logits_batch_into(std::vector<float>(w->emb_dim, 0.5f), 1, logits);
    return 0;
}
