/*
 * Each macro evaluates its expression once into a local and, if that holds an error, returns the
 * error from the calling function.
 */
#pragma once

// Early return for shell::ErrorOr results.

#define VELMORA_TRY(expression)                 \
    do {                                        \
        auto _velmora_result = (expression);    \
        if (_velmora_result.is_error())         \
            return _velmora_result.error();     \
    } while (0)

// Assigns the released value only on success, so target keeps its old value when the error is
// returned.
#define VELMORA_TRY_ASSIGN(target, expression)          \
    do {                                                \
        auto _velmora_result = (expression);            \
        if (_velmora_result.is_error())                 \
            return _velmora_result.error();             \
        target = _velmora_result.release_value();       \
    } while (0)
