#include "separatingplanes.h"

#include "common/pointsides.h"

int32_t SeparatingPlanes(const Winding& source, const Winding& pass, bool reversed, Plane* out)
{
    return SeparatingPlanes(source.items, source.count, pass.items, pass.count, reversed, out);
}

#ifdef GEOMETRY_SSE
// Dot4(p, plane) for the four planes whose components are in lanes, as
// Dot4 forms it: ((w + z) + y) + x of the products.
static inline __m128 LaneDistances(const Vec4& p, __m128 nx, __m128 ny, __m128 nz, __m128 nw)
{
    const __m128 mw = _mm_mul_ps(_mm_set1_ps(p.w), nw);
    const __m128 mz = _mm_mul_ps(_mm_set1_ps(p.z), nz);
    const __m128 my = _mm_mul_ps(_mm_set1_ps(p.y), ny);
    const __m128 mx = _mm_mul_ps(_mm_set1_ps(p.x), nx);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(mw, mz), my), mx);
}

static inline __m128 Finite(__m128 v)
{
    // Infinite and NaN lanes have every exponent bit set.
    const __m128 exponent = _mm_castsi128_ps(_mm_set1_epi32(0x7f800000));
    return _mm_castsi128_ps(
        _mm_xor_si128(_mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(v, exponent)), _mm_castps_si128(exponent)),
                      _mm_set1_epi32(-1)));
}
#endif

int32_t SeparatingPlanes(const Vec4* source, int32_t n, const Vec4* pass, int32_t m, bool reversed, Plane* out)
{
    int32_t made = 0;
    if (m == 0)
        return 0;
    for (int32_t e = 0; e < n; ++e) {
        const Vec4& start = source[e];
        const Vec4 edge = Sub(source[e + 1 == n ? 0 : e + 1], start);
#ifdef GEOMETRY_SSE
        // Four pass points at a time, each lane the plane through the edge
        // and one of them, formed lane by lane exactly as the one-at-a-time
        // loop below forms it; the first lane in pass-point order that
        // passes every test is the plane that loop would take.
        bool found = false;
        for (int32_t j0 = 0; j0 < m && !found; j0 += 4) {
            const int32_t lanes = m - j0 < 4 ? m - j0 : 4;
            float px[4] = {0, 0, 0, 0}, py[4] = {0, 0, 0, 0}, pz[4] = {0, 0, 0, 0};
            for (int32_t l = 0; l < lanes; ++l) {
                px[l] = pass[j0 + l].x;
                py[l] = pass[j0 + l].y;
                pz[l] = pass[j0 + l].z;
            }
            const __m128 cx = _mm_sub_ps(_mm_loadu_ps(px), _mm_set1_ps(start.x));
            const __m128 cy = _mm_sub_ps(_mm_loadu_ps(py), _mm_set1_ps(start.y));
            const __m128 cz = _mm_sub_ps(_mm_loadu_ps(pz), _mm_set1_ps(start.z));
            const __m128 ex = _mm_set1_ps(edge.x), ey = _mm_set1_ps(edge.y), ez = _mm_set1_ps(edge.z);
            const __m128 vx = _mm_sub_ps(_mm_mul_ps(cy, ez), _mm_mul_ps(cz, ey));
            const __m128 vy = _mm_sub_ps(_mm_mul_ps(cz, ex), _mm_mul_ps(cx, ez));
            const __m128 vz = _mm_sub_ps(_mm_mul_ps(cx, ey), _mm_mul_ps(cy, ex));
            const __m128 zero = _mm_setzero_ps();
            const __m128 vv = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(zero, zero), _mm_mul_ps(vz, vz)), _mm_mul_ps(vy, vy)),
                _mm_mul_ps(vx, vx));
            const __m128 r0 = _mm_rsqrt_ps(vv);
            const __m128 r = _mm_mul_ps(
                _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(vv, r0), r0))), _mm_set1_ps(0.5f));
            __m128 nx = _mm_mul_ps(vx, r), ny = _mm_mul_ps(vy, r), nz = _mm_mul_ps(vz, r);
            const __m128 n0 = _mm_mul_ps(zero, r);
            // -x as a sign flip, which is what negating a float does.
            const __m128 sign = _mm_set1_ps(-0.0f);
            __m128 nw = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, _mm_set1_ps(start.w)),
                                                             _mm_mul_ps(nz, _mm_set1_ps(start.z))),
                                                  _mm_mul_ps(ny, _mm_set1_ps(start.y))),
                                       _mm_mul_ps(nx, _mm_set1_ps(start.x))),
                            sign);
            __m128 ok = _mm_cmpge_ps(vv, _mm_set1_ps(ON_EPSILON));
            ok = _mm_and_ps(ok, _mm_and_ps(_mm_and_ps(Finite(nx), Finite(ny)), _mm_and_ps(Finite(nz), Finite(nw))));
            if (reversed) {
                nx = _mm_xor_ps(nx, sign);
                ny = _mm_xor_ps(ny, sign);
                nz = _mm_xor_ps(nz, sign);
                nw = _mm_xor_ps(nw, sign);
            }
            const __m128 epsilon = _mm_set1_ps(ON_EPSILON);
            int32_t good = _mm_movemask_ps(ok) & ((1 << lanes) - 1);
            for (int32_t i = 0; i < m && good; ++i) {
                const __m128 d = LaneDistances(pass[i], nx, ny, nz, nw);
                good &= ~_mm_movemask_ps(_mm_add_ps(d, epsilon));
            }
            for (int32_t i = 0; i < n && good; ++i) {
                const __m128 d = LaneDistances(source[i], nx, ny, nz, nw);
                good &= ~_mm_movemask_ps(_mm_cmpgt_ps(d, epsilon));
            }
            if (good) {
                const int32_t l = __builtin_ctz(static_cast<unsigned>(good));
                float lx[4], ly[4], lz[4], lw[4];
                _mm_storeu_ps(lx, nx);
                _mm_storeu_ps(ly, ny);
                _mm_storeu_ps(lz, nz);
                _mm_storeu_ps(lw, nw);
                out[made++] = MakeVec4(lx[l], ly[l], lz[l], lw[l]);
                found = true;
            }
        }
#else
        for (int32_t j = 0; j < m; ++j) {
            const Vec4 v = Cross(Sub(pass[j], start), edge);
            // The pass point lies on the edge's line: no plane through it.
            if (Dot4(v, v) < ON_EPSILON)
                continue;
            Plane plane = Normalize(v);
            plane.w = -Dot4(plane, start);
            // Far out the squared length overflows and the plane comes out
            // NaN or infinite; such a plane separates nothing.
            if (!IsFiniteVec(plane))
                continue;
            if (reversed)
                plane = Negate(plane);
            // Lines from the source through the pass run on in front of
            // the plane only when the source lies behind it. With a pass
            // point on the edge's line, to within rounding, the cross
            // product can point anywhere; such a plane may have the source
            // in front and would cut away what the source sees.
            if (AllWithinEpsilonInFront(pass, m, plane) && NoneBeyondEpsilonInFront(source, n, plane)) {
                out[made++] = plane;
                break;
            }
        }
#endif
    }
    return made;
}
