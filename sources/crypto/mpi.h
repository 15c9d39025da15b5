// The system's own fixed-size multiple-precision arithmetic and the 256-bit
// RSA key generator of the encrypted client connection ("~ssl~"). Shared
// with the client library of the JDBC driver, so both ends compute the same.
//
// A number is an array of n 32-bit digits, least significant first; every
// routine works on caller arrays of the digit count it is given, allocates
// nothing and raises nothing. Scratch space is on the stack: numbers of at
// most MP_MAX_DIGITS digits (products and dividends twice that).
//
// Random digits come from the kernel's generator, so a connection's key pair
// cannot be recomputed from the time the server started.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DIGIT_T;

// C names: the JNI library exports these routines to plain C callers.
extern "C" {

enum { MP_MAX_DIGITS = 51 };

DIGIT_T mpAdd(DIGIT_T w[], const DIGIT_T u[], const DIGIT_T v[], size_t n);
DIGIT_T mpSubtract(DIGIT_T w[], const DIGIT_T u[], const DIGIT_T v[], size_t n);
// w (2n digits) = u * v; w must not share storage with u or v.
int mpMultiply(DIGIT_T w[], const DIGIT_T u[], const DIGIT_T v[], size_t n);
// q = u div v, r = u mod v (udigits each, neither sharing storage with u or
// v); -1 when v is zero.
int mpDivide(DIGIT_T q[], DIGIT_T r[], const DIGIT_T u[], size_t udigits, DIGIT_T v[], size_t vdigits);
// r (vdigits) = u mod v.
int mpModulo(DIGIT_T r[], const DIGIT_T u[], size_t udigits, DIGIT_T v[], size_t vdigits);
int mpModMult(DIGIT_T a[], const DIGIT_T x[], const DIGIT_T y[], DIGIT_T m[], size_t n);
// y = x^e mod m; y must not share storage with x or m; -1 when n is 0.
int mpModExp(DIGIT_T y[], const DIGIT_T x[], const DIGIT_T e[], DIGIT_T m[], size_t n);
// inv = u^-1 mod v, valid when gcd(u, v) = 1 (not checked).
int mpModInv(DIGIT_T inv[], const DIGIT_T u[], DIGIT_T v[], size_t n);
int mpGcd(DIGIT_T g[], const DIGIT_T x[], const DIGIT_T y[], size_t n);
// 1 probably prime after t Rabin-Miller rounds, 0 composite (every even
// number and every multiple of a trial divisor 3..107, those included).
int mpIsPrime(DIGIT_T w[], size_t n, size_t t);
int mpCompare(const DIGIT_T a[], const DIGIT_T b[], size_t n);
size_t mpSizeof(const DIGIT_T a[], size_t n);
void mpSetZero(DIGIT_T a[], size_t n);
void mpSetEqual(DIGIT_T a[], const DIGIT_T b[], size_t n);
void mpSetDigit(DIGIT_T a[], DIGIT_T d, size_t n);
// a = b shifted by x bits (0..31) within n digits; returns the bits shifted
// out. x of 32 or more writes nothing and returns 0.
DIGIT_T mpShiftLeft(DIGIT_T a[], const DIGIT_T b[], size_t x, size_t n);
DIGIT_T mpShiftRight(DIGIT_T a[], const DIGIT_T b[], size_t x, size_t n);
DIGIT_T mpShortAdd(DIGIT_T w[], const DIGIT_T u[], DIGIT_T d, size_t n);
DIGIT_T mpShortSub(DIGIT_T w[], const DIGIT_T u[], DIGIT_T d, size_t n);
// q = u div d, returns u mod d; d or n zero: 0, q untouched.
DIGIT_T mpShortDiv(DIGIT_T q[], const DIGIT_T u[], DIGIT_T d, size_t n);
DIGIT_T mpShortMod(const DIGIT_T a[], DIGIT_T d, size_t n);
int mpShortCmp(const DIGIT_T a[], DIGIT_T d, size_t n);

// p (2 digits, low first) = x * y.
int spMultiply(DIGIT_T p[2], DIGIT_T x, DIGIT_T y);
// q = (u div v) mod 2^32, r = u mod v, u two digits; v must have its top bit
// set, else q = r = 0 and the result is 0xFFFFFFFF. Returns the quotient's
// high digit.
DIGIT_T spDivide(DIGIT_T* q, DIGIT_T* r, const DIGIT_T u[2], DIGIT_T v);
// lower + the scaled draw of a random digit (see mpi.cpp). The process stops
// when no kernel generator answers.
DIGIT_T spPseudoRand(DIGIT_T lower, DIGIT_T upper);
// The same draw into *out; -1 (nothing drawn) when no kernel generator
// answers, for callers that must not stop their process (the JNI library).
int spPseudoRandChecked(DIGIT_T lower, DIGIT_T upper, DIGIT_T* out);

// p = a random probable prime of exactly 32n bits, its two top bits set;
// -1 when the search runs past 2^(32n).
int GenRsaPrime(DIGIT_T p[], size_t n);
// A fresh 256-bit key pair: modulus n, public exponent e (3, 5, 17, 257,
// 65537 by index; 5 or more takes 65537), private exponent d; 8 digits each.
// -1 when a prime search fails.
int GenerateRSAKeys(DIGIT_T n[8], DIGIT_T e[8], DIGIT_T d[8], uint32_t index);

}  // extern "C"
