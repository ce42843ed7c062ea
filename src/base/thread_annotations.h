// Which lock guards a field, and which a function needs held, written where
// they are declared (as LevelDB's port/thread_annotations.h does). Clang's
// -Wthread-safety checks them; under g++ they are no-ops and only say it.
#pragma once

#if defined(__clang__)
#define SAVRUN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SAVRUN_THREAD_ANNOTATION(x)
#endif

// The field is read and written only with `x` held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) SAVRUN_THREAD_ANNOTATION(guarded_by(x))
#endif

// What the pointer points to is used only with `x` held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) SAVRUN_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// The caller holds these locks.
#ifndef REQUIRES
#define REQUIRES(...) SAVRUN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif

// The caller does not hold these locks: the function takes them itself, or
// must not be called with them held.
#ifndef EXCLUDES
#define EXCLUDES(...) SAVRUN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
