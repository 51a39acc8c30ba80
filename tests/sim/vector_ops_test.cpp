// The simulator's serial vector operations against SUNDIALS' own, bit for
// bit: every special case of the linear sum (coefficients of +-1, equal and
// opposite ones), the operand that is also the result, the combinations and
// arrays the fused operations serve, the weighted norms (masked or not),
// and vectors cloned from one that has them.
#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "vector_ops.h"

namespace {

constexpr sunindextype kLength = 11;

// Two sets of vectors with the same contents: one with the library's
// operations, one with ours; each test applies an operation to both.
class VectorOps : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SUNContext_Create(nullptr, &ctx_), 0);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> value(-3.0, 3.0);
        for (int k = 0; k < 6; ++k) {
            N_Vector lib = N_VNew_Serial(kLength, ctx_), fast = N_VNew_Serial(kLength, ctx_);
            N_VEnableFusedOps_Serial(lib, SUNTRUE);
            N_VEnableFusedOps_Serial(fast, SUNTRUE);
            memsim::use_fast_serial_ops(fast);
            for (sunindextype i = 0; i < kLength; ++i) NV_Ith_S(lib, i) = NV_Ith_S(fast, i) = value(rng);
            lib_.push_back(lib);
            fast_.push_back(fast);
        }
    }
    void TearDown() override
    {
        for (N_Vector v : lib_) N_VDestroy(v);
        for (N_Vector v : fast_) N_VDestroy(v);
        SUNContext_Free(&ctx_);
    }
    // Applies op to both sets and compares every vector, bit for bit.
    void both(const std::function<void(std::vector<N_Vector>&)>& op)
    {
        op(lib_);
        op(fast_);
        for (size_t k = 0; k < lib_.size(); ++k)
            for (sunindextype i = 0; i < kLength; ++i)
                ASSERT_EQ(0, std::memcmp(&NV_Ith_S(lib_[k], i), &NV_Ith_S(fast_[k], i), sizeof(double)))
                    << "vector " << k << ", entry " << i << ": " << NV_Ith_S(lib_[k], i) << " against " << NV_Ith_S(fast_[k], i);
    }
    SUNContext ctx_ = nullptr;
    std::vector<N_Vector> lib_, fast_;
};

TEST_F(VectorOps, LinearSumInEveryCase)
{
    const double pairs[][2] = {{1, 1}, {1, -1}, {-1, 1}, {1, 2.5}, {0.3, 1}, {-1, 0.7}, {0.7, -1}, {-1, -1}, {2, 2}, {2, -2}, {0.3, -0.7}, {1e-300, 3e300}, {0, 0}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << "a = " << p[0] << ", b = " << p[1]);
        both([&](std::vector<N_Vector>& v) { N_VLinearSum(p[0], v[0], p[1], v[1], v[2]); }); // z apart
        both([&](std::vector<N_Vector>& v) { N_VLinearSum(p[0], v[0], p[1], v[1], v[1]); }); // z is y
        both([&](std::vector<N_Vector>& v) { N_VLinearSum(p[0], v[3], p[1], v[4], v[3]); }); // z is x
    }
}

TEST_F(VectorOps, ScaleConstantAndNorms)
{
    for (double c : {1.0, -1.0, 0.3, 0.0}) {
        SCOPED_TRACE(c);
        both([&](std::vector<N_Vector>& v) { N_VScale(c, v[0], v[1]); });
        both([&](std::vector<N_Vector>& v) { N_VScale(c, v[2], v[2]); });
    }
    both([](std::vector<N_Vector>& v) { N_VConst(0.25, v[5]); });
    // A mask of ones, zeros and a negative entry; weights of any sign.
    both([](std::vector<N_Vector>& v) {
        for (sunindextype i = 0; i < kLength; ++i) NV_Ith_S(v[5], i) = i % 3 == 0 ? 0.0 : i % 3 == 1 ? 1.0
                                                                                                     : -1.0;
    });
    for (int x : {0, 3}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(N_VWrmsNorm(lib_[x], lib_[1]), N_VWrmsNorm(fast_[x], fast_[1]));
        EXPECT_EQ(N_VWrmsNormMask(lib_[x], lib_[1], lib_[5]), N_VWrmsNormMask(fast_[x], fast_[1], fast_[5]));
        EXPECT_EQ(N_VWSqrSumLocal(lib_[x], lib_[2]), N_VWSqrSumLocal(fast_[x], fast_[2]));
        EXPECT_EQ(N_VWSqrSumMaskLocal(lib_[x], lib_[2], lib_[5]), N_VWSqrSumMaskLocal(fast_[x], fast_[2], fast_[5]));
    }
    both([](std::vector<N_Vector>& v) { N_VConst(0.0, v[4]); });
    EXPECT_EQ(N_VWrmsNorm(fast_[4], fast_[1]), 0.0);
    EXPECT_EQ(N_VGetArrayPointer(fast_[0]), NV_DATA_S(fast_[0]));
}

TEST_F(VectorOps, CombinationsAndArrays)
{
    double c[] = {1.0, -0.5, 2.0, 0.125, -3.0, 0.75};
    for (int nvec = 1; nvec <= 5; ++nvec) {
        SCOPED_TRACE(nvec);
        both([&](std::vector<N_Vector>& v) { N_VLinearCombination(nvec, c, v.data(), v[5]); }); // z apart
        both([&](std::vector<N_Vector>& v) { N_VLinearCombination(nvec, c, v.data(), v[0]); }); // z is X[0], c[0] = 1
        c[0] = 0.5;
        both([&](std::vector<N_Vector>& v) { N_VLinearCombination(nvec, c, v.data(), v[0]); }); // and c[0] != 1
        c[0] = 1.0;
    }
    for (const auto& p : {std::pair{1.0, 1.0}, {1.0, -1.0}, {-0.5, 1.0}, {2.0, 2.0}, {0.3, 0.7}}) {
        both([&](std::vector<N_Vector>& v) {
            N_Vector X[] = {v[0], v[1]}, Y[] = {v[2], v[3]}, Z[] = {v[4], v[5]};
            N_VLinearSumVectorArray(2, p.first, X, p.second, Y, Z);
            N_VLinearSumVectorArray(2, p.first, X, p.second, Y, Y); // results over the second operands
        });
    }
    both([&](std::vector<N_Vector>& v) {
        N_Vector X[] = {v[0], v[1], v[2]}, Z[] = {v[3], v[4], v[5]};
        N_VScaleVectorArray(3, c, X, Z);
        N_VScaleVectorArray(3, c + 1, X, X);
    });
}

TEST_F(VectorOps, ClonesCarryThem)
{
    N_Vector lib = N_VClone(lib_[0]), fast = N_VClone(fast_[0]);
    ASSERT_EQ(fast->ops->nvlinearsum, fast_[0]->ops->nvlinearsum);
    ASSERT_NE(fast->ops->nvlinearsum, lib->ops->nvlinearsum);
    N_VLinearSum(0.3, lib_[1], -0.7, lib_[2], lib);
    N_VLinearSum(0.3, fast_[1], -0.7, fast_[2], fast);
    for (sunindextype i = 0; i < kLength; ++i) EXPECT_EQ(NV_Ith_S(lib, i), NV_Ith_S(fast, i));
    N_VDestroy(lib);
    N_VDestroy(fast);
}

} // namespace
