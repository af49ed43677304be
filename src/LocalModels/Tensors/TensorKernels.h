#pragma once

#include <cstddef>
#include <vector>

namespace qm::TensorKernels {

// The few operations a transformer needs, on row-major float32 matrices. Products go to
// OpenBLAS, loaded on first use: its pool is as large as OPENBLAS_NUM_THREADS says then (one
// thread per core without it), and the count a product uses is ours to set before the first.
// Any thread; one network at a time per thread.
void setThreadCount(int threads);
// Whether OpenBLAS could be loaded; without it no product may run.
bool available();
int threadCount();

// c[m, n] = alpha · a[m, k] · b (bᵀ when `transposeB`: b is [n, k]) + beta · c.
void multiply(const float* a, int m, int k, int lda, const float* b, int n, int ldb, bool transposeB, float* c, int ldc,
              float alpha = 1, float beta = 0);
// y[rows, out] = x[rows, in] · weightᵀ + bias, with weight [out, in] as torch keeps a linear
// layer's; `bias` may be null.
void linear(const float* x, int rows, int in, const float* weight, const float* bias, int out, float* y);
// Each row to zero mean and unit variance, then scaled by `gamma` and shifted by `beta`.
void layerNorm(const float* x, int rows, int dim, const float* gamma, const float* beta, float* y,
               float epsilon = 1e-5f);
// Each row divided by its root mean square, then scaled by `gamma`.
void rmsNorm(const float* x, int rows, int dim, const float* gamma, float* y, float epsilon);
// Rotary position embedding, in place, on `heads` heads of `headDim` each per row (rows
// `stride` apart), row r at position firstPosition + r: each head's first half paired with
// its second half, turned by position · theta^(−2i/headDim).
void rotate(float* x, int rows, int stride, int heads, int headDim, int firstPosition, float theta);
// gate[i] = silu(gate[i]) · up[i].
void siluGate(float* gate, const float* up, std::size_t count);
// log Σ exp over `size` values (one row of logits), so that a token's log-probability is its
// logit less this.
double logSumExp(const float* values, std::size_t size);
// Attention of `heads` query heads over `kvHeads` key and value heads of `headDim` each (the
// query heads share their key heads in equal groups). q [n, heads·headDim]; k, v [m,
// kvHeads·headDim]; out [n, heads·headDim]. Query i sees keys up to causalOffset + i; with
// `branchStart`, queries in branches side by side after the shared keys: query i sees the
// shared keys and those from causalOffset + branchStart[i] up to its own.
void groupedAttention(const float* q, int n, const float* k, const float* v, int m, int heads, int kvHeads, int headDim,
                      int causalOffset, float* out, std::vector<float>& scratch, const int* branchStart = nullptr);
// Attention of `heads` heads of `headDim` each with no scaling of the scores, each head's
// scores raised by its `bias` rows ([heads, n, m], or none) before the softmax. q [n,
// heads·headDim]; k, v [m, heads·headDim]; out [n, heads·headDim]. With `causalOffset` ≥ 0,
// query i sees keys up to causalOffset + i only.
void biasedAttention(const float* q, int n, const float* k, const float* v, int m, int heads, int headDim,
                     const float* bias, int causalOffset, float* out, std::vector<float>& scratch);
// gate[i] = gelu(gate[i]) · up[i], GELU in its tanh approximation.
void geluTanhGate(float* gate, const float* up, std::size_t count);
// The exact (erf) GELU, in place.
void gelu(float* x, std::size_t count);
void softmaxRows(float* x, int rows, int columns);
// Scaled dot-product attention over `heads` heads of dim/heads each. q [n, dim]; k, v [m, dim]
// (rows `ldkv` apart); out [n, dim]. With `causalOffset` ≥ 0, query i sees keys up to
// causalOffset + i only.
void attention(const float* q, int n, const float* k, const float* v, int m, int ldkv, int dim, int heads,
               int causalOffset, float* out, std::vector<float>& scratch);
// A 1-d convolution over time: input [inChannels, length], weight [outChannels, inChannels,
// kernel], output [outChannels, outLength] with outLength = (length + 2·padding − kernel) / stride + 1.
void conv1d(const float* input, int inChannels, int length, const float* weight, const float* bias, int outChannels,
            int kernel, int stride, int padding, float* output, std::vector<float>& scratch);
int conv1dOutputLength(int length, int kernel, int stride, int padding);

}  // namespace qm::TensorKernels
