#include "LocalModels/Tensors/TensorKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <mutex>

#include <cblas.h>
#include <dlfcn.h>
#include <pthread.h>

#include "Foundation/Runtime/LibrarySymbols.h"

namespace qm::TensorKernels {

namespace {

std::atomic<int> gThreads{1};

// OpenBLAS starts its thread pool as it loads, sized by OPENBLAS_NUM_THREADS as the process
// sees it then: loaded here, on first use, it starts after main has bounded the count, and a
// process that never runs a network neither maps it nor starts its threads.
struct Blas {
    decltype(&cblas_sgemm) sgemm = nullptr;
    decltype(&cblas_sgemv) sgemv = nullptr;
    decltype(&openblas_set_num_threads) setThreads = nullptr;
};

// OpenBLAS stops its threads before every fork, and a fork that meets a product still running
// on them waits for ever: the application froze as it opened an app while the on-device model
// read a prompt. A fork therefore waits for the products in flight and holds back new ones
// until it is made; its child, whose only thread is the forking one, starts with a fresh lock.
// Registered after OpenBLAS loads, this prepare step runs before its own.
pthread_rwlock_t gProducts;

void makeProductsLock() {
    pthread_rwlockattr_t writerFirst;
    pthread_rwlockattr_init(&writerFirst);
    pthread_rwlockattr_setkind_np(&writerFirst, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&gProducts, &writerFirst);
    pthread_rwlockattr_destroy(&writerFirst);
}
void holdProducts() { pthread_rwlock_wrlock(&gProducts); }
void releaseProducts() { pthread_rwlock_unlock(&gProducts); }

// One product on OpenBLAS, which no fork meets.
struct Product {
    Product() { pthread_rwlock_rdlock(&gProducts); }
    ~Product() { pthread_rwlock_unlock(&gProducts); }
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;
};

const Blas& blas() {
    static const Blas loaded = [] {
        Blas found;
        void* library = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return found;
        const bool complete = resolveSymbol(library, "cblas_sgemm", found.sgemm) &&
                              resolveSymbol(library, "cblas_sgemv", found.sgemv) &&
                              resolveSymbol(library, "openblas_set_num_threads", found.setThreads);
        if (!complete) return Blas{};
        makeProductsLock();
        pthread_atfork(holdProducts, releaseProducts, makeProductsLock);
        return found;
    }();
    return loaded;
}

}  // namespace

bool available() { return blas().sgemm != nullptr; }

void setThreadCount(int threads) {
    gThreads = std::max(1, threads);
    if (!available()) return;
    const Product running;
    blas().setThreads(gThreads);
}

int threadCount() { return gThreads; }

void multiply(const float* a, int m, int k, int lda, const float* b, int n, int ldb, bool transposeB, float* c, int ldc,
              float alpha, float beta) {
    const Blas& kernels = blas();
    const Product running;
    kernels.sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
                  beta, c, ldc);
}

void linear(const float* x, int rows, int in, const float* weight, const float* bias, int out, float* y) {
    if (rows == 1) {
        const Blas& kernels = blas();
        const Product running;
        kernels.sgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0f, weight, in, x, 1, 0.0f, y, 1);
    } else {
        multiply(x, rows, in, in, weight, out, in, true, y, out);
    }
    if (!bias) return;
    for (int r = 0; r < rows; ++r) {
        float* row = y + static_cast<std::ptrdiff_t>(r) * out;
        for (int i = 0; i < out; ++i) row[i] += bias[i];
    }
}

void layerNorm(const float* x, int rows, int dim, const float* gamma, const float* beta, float* y, float epsilon) {
    for (int r = 0; r < rows; ++r) {
        const float* in = x + static_cast<std::ptrdiff_t>(r) * dim;
        float* out = y + static_cast<std::ptrdiff_t>(r) * dim;
        double sum = 0;
        for (int i = 0; i < dim; ++i) sum += in[i];
        const float mean = static_cast<float>(sum / dim);
        double squares = 0;
        for (int i = 0; i < dim; ++i) squares += static_cast<double>(in[i] - mean) * (in[i] - mean);
        const float scale = 1.0f / std::sqrt(static_cast<float>(squares / dim) + epsilon);
        for (int i = 0; i < dim; ++i) out[i] = (in[i] - mean) * scale * gamma[i] + beta[i];
    }
}

void rmsNorm(const float* x, int rows, int dim, const float* gamma, float* y, float epsilon) {
    for (int r = 0; r < rows; ++r) {
        const float* in = x + static_cast<std::ptrdiff_t>(r) * dim;
        float* out = y + static_cast<std::ptrdiff_t>(r) * dim;
        double squares = 0;
        for (int i = 0; i < dim; ++i) squares += static_cast<double>(in[i]) * in[i];
        const float scale = 1.0f / std::sqrt(static_cast<float>(squares / dim) + epsilon);
        for (int i = 0; i < dim; ++i) out[i] = in[i] * scale * gamma[i];
    }
}

void rotate(float* x, int rows, int stride, int heads, int headDim, int firstPosition, float theta) {
    const int half = headDim / 2;
    std::vector<double> frequencies(half);
    for (int i = 0; i < half; ++i) frequencies[i] = std::pow(static_cast<double>(theta), -2.0 * i / headDim);
    std::vector<float> cosines(half), sines(half);
    for (int r = 0; r < rows; ++r) {
        const double position = firstPosition + r;
        for (int i = 0; i < half; ++i) {
            cosines[i] = static_cast<float>(std::cos(position * frequencies[i]));
            sines[i] = static_cast<float>(std::sin(position * frequencies[i]));
        }
        float* row = x + static_cast<std::ptrdiff_t>(r) * stride;
        for (int h = 0; h < heads; ++h) {
            float* head = row + static_cast<std::ptrdiff_t>(h) * headDim;
            for (int i = 0; i < half; ++i) {
                const float a = head[i];
                const float b = head[i + half];
                head[i] = a * cosines[i] - b * sines[i];
                head[i + half] = b * cosines[i] + a * sines[i];
            }
        }
    }
}

double logSumExp(const float* values, std::size_t size) {
    const float largest = *std::max_element(values, values + size);
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += std::exp(double(values[i]) - largest);
    return largest + std::log(sum);
}

void siluGate(float* gate, const float* up, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void groupedAttention(const float* q, int n, const float* k, const float* v, int m, int heads, int kvHeads, int headDim,
                      int causalOffset, float* out, std::vector<float>& scratch, const int* branchStart) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    const int queryWidth = heads * headDim;
    const int keyWidth = kvHeads * headDim;
    const int group = heads / kvHeads;
    scratch.resize(static_cast<std::size_t>(n) * m);
    for (int h = 0; h < heads; ++h) {
        const int keyColumn = (h / group) * headDim;
        multiply(q + h * headDim, n, headDim, queryWidth, k + keyColumn, m, keyWidth, true, scratch.data(), m, scale);
        for (int i = 0; i < n; ++i) {
            float* row = scratch.data() + static_cast<std::size_t>(i) * m;
            for (int j = causalOffset + i + 1; j < m; ++j) row[j] = -std::numeric_limits<float>::infinity();
            if (branchStart)
                for (int j = causalOffset; j < causalOffset + branchStart[i]; ++j)
                    row[j] = -std::numeric_limits<float>::infinity();
        }
        softmaxRows(scratch.data(), n, m);
        multiply(scratch.data(), n, m, m, v + keyColumn, headDim, keyWidth, false, out + h * headDim, queryWidth);
    }
}

void biasedAttention(const float* q, int n, const float* k, const float* v, int m, int heads, int headDim,
                     const float* bias, int causalOffset, float* out, std::vector<float>& scratch) {
    const int width = heads * headDim;
    scratch.resize(static_cast<std::size_t>(n) * m);
    for (int h = 0; h < heads; ++h) {
        const int column = h * headDim;
        multiply(q + column, n, headDim, width, k + column, m, width, true, scratch.data(), m);
        if (bias) {
            const float* rows = bias + static_cast<std::size_t>(h) * n * m;
            for (std::size_t i = 0; i < scratch.size(); ++i) scratch[i] += rows[i];
        }
        if (causalOffset >= 0) {
            for (int i = 0; i < n; ++i)
                for (int j = causalOffset + i + 1; j < m; ++j)
                    scratch[static_cast<std::size_t>(i) * m + j] = -std::numeric_limits<float>::infinity();
        }
        softmaxRows(scratch.data(), n, m);
        multiply(scratch.data(), n, m, m, v + column, headDim, width, false, out + column, width);
    }
}

void geluTanhGate(float* gate, const float* up, std::size_t count) {
    constexpr float kRootTwoOverPi = 0.7978845608028654f;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = gate[i];
        gate[i] = 0.5f * x * (1.0f + std::tanh(kRootTwoOverPi * (x + 0.044715f * x * x * x))) * up[i];
    }
}

void gelu(float* x, std::size_t count) {
    constexpr float kInverseRootTwo = 0.70710678118654752f;
    for (std::size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kInverseRootTwo));
}

void softmaxRows(float* x, int rows, int columns) {
    for (int r = 0; r < rows; ++r) {
        float* row = x + static_cast<std::ptrdiff_t>(r) * columns;
        const float top = *std::max_element(row, row + columns);
        float sum = 0;
        for (int i = 0; i < columns; ++i) {
            row[i] = std::exp(row[i] - top);
            sum += row[i];
        }
        for (int i = 0; i < columns; ++i) row[i] /= sum;
    }
}

void attention(const float* q, int n, const float* k, const float* v, int m, int ldkv, int dim, int heads,
               int causalOffset, float* out, std::vector<float>& scratch) {
    const int headDim = dim / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    scratch.resize(static_cast<std::size_t>(n) * m);
    for (int h = 0; h < heads; ++h) {
        const int column = h * headDim;
        multiply(q + column, n, headDim, dim, k + column, m, ldkv, true, scratch.data(), m, scale);
        if (causalOffset >= 0) {
            for (int i = 0; i < n; ++i)
                for (int j = causalOffset + i + 1; j < m; ++j)
                    scratch[static_cast<std::size_t>(i) * m + j] = -std::numeric_limits<float>::infinity();
        }
        softmaxRows(scratch.data(), n, m);
        multiply(scratch.data(), n, m, m, v + column, headDim, ldkv, false, out + column, dim);
    }
}

int conv1dOutputLength(int length, int kernel, int stride, int padding) {
    return (length + 2 * padding - kernel) / stride + 1;
}

void conv1d(const float* input, int inChannels, int length, const float* weight, const float* bias, int outChannels,
            int kernel, int stride, int padding, float* output, std::vector<float>& scratch) {
    const int outLength = conv1dOutputLength(length, kernel, stride, padding);
    // The columns: for each input channel and tap, the input value each output step reads.
    const int rows = inChannels * kernel;
    scratch.assign(static_cast<std::size_t>(rows) * outLength, 0.0f);
    for (int c = 0; c < inChannels; ++c) {
        const float* channel = input + static_cast<std::ptrdiff_t>(c) * length;
        for (int tap = 0; tap < kernel; ++tap) {
            float* row = scratch.data() + static_cast<std::ptrdiff_t>(c * kernel + tap) * outLength;
            for (int t = 0; t < outLength; ++t) {
                const int source = t * stride + tap - padding;
                if (source >= 0 && source < length) row[t] = channel[source];
            }
        }
    }
    multiply(weight, outChannels, rows, rows, scratch.data(), outLength, outLength, false, output, outLength);
    for (int c = 0; c < outChannels; ++c) {
        float* row = output + static_cast<std::ptrdiff_t>(c) * outLength;
        for (int t = 0; t < outLength; ++t) row[t] += bias[c];
    }
}

}  // namespace qm::TensorKernels
