/* The machine-dependent JNI types for the Windows x86-64 build of lmssl
   (the JDK of the build machine ships only its own platform's file). */
#ifndef LMSSL_WIN32_JNI_MD_H
#define LMSSL_WIN32_JNI_MD_H
#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall
typedef int jint;
typedef long long jlong;
typedef signed char jbyte;
#endif
