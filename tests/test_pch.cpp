// Carries the precompiled Qt headers the tests reuse.
