// The dispatcher's branches for the quantised compute modes (4 to 7).
#ifndef LEARNING_TARVEX_QUANTIZED_DISPATCH_H_
#define LEARNING_TARVEX_QUANTIZED_DISPATCH_H_

#include "learning/tarvex/gemm.h"

namespace okalune {
namespace tarvex {

// Computes the product of DispatchGemm (gemm.h) in `mode`:
// 4: FakeQuantizedGemm on the float operands;
// 5: ranges measured from a, b and their float product, then QuantizedGemm;
// 6 and 7: float operands (a.quantized null) through QuantizedGemm with the operands' ranges;
//   eight-bit operands with per-column ranges of b (both lists non-empty) through
//   EightBitGemmPerColumn; otherwise one range per operand through the eight-bit product.
// A product whose chosen path lacks a buffer it needs, or whose per-column lists hold fewer
// than n ranges, ends the process with a fatal check; nothing null reaches gemmlowp.
void DispatchQuantizedGemm(int mode, const GemmOperand& a, const GemmOperand& b,
                           const GemmOperand& c);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_QUANTIZED_DISPATCH_H_
