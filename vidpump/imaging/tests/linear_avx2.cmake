# The AVX2 linear kernels against the reference kernels (skipped without AVX2).
cv_add_test(imaging_linear_avx2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linear_kernels_avx2_test.cpp
            LIBS cv_imaging)
