// The "LocallyConnected" layer: a convolution without weight sharing, every output position
// with filters and biases of its own.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time.
#ifndef LEARNING_TARVEX_LOCALLY_CONNECTED_H_
#define LEARNING_TARVEX_LOCALLY_CONNECTED_H_

#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

// Inputs: 0 the input (B, H, W, D); 1 the filters (OH·OW·K, kh, kw, D), filter n = (oy·OW +
// ox)·K + k for output channel k at output position (oy, ox); 2 the biases, value n for that
// channel and position (at least OH·OW·K values). Output 0 is (B, OH, OW, K), its geometry from
// the Local2DConnection's stride and padding with the filters' window; K is the filter batch
// divided by OW and then by OH (0 when either is 0). Float only: an eight-bit compute mode is
// fatal.
class LocallyConnectedOp : public TensorOp {
 public:
  // Copies the Local2DConnection extension (its defaults when absent) and normalises it.
  explicit LocallyConnectedOp(const OperatorProto& proto);

  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

  // 2 x (element count of out[0]) x (depth of in[0]) x (height and width of in[1]), in
  // wrapping 32-bit arithmetic; an output without float storage receives an empty one (0).
  // Fatal unless in holds 3 tensors and out 1, as for Compute.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;

 private:
  // Stride, padding mode and pad; kheight and kwidth are the filters', set on every run.
  Local2DConnection conn_;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_LOCALLY_CONNECTED_H_
