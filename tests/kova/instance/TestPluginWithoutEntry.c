/* A library that is not a Kova plug-in: it has no entry point. */
int kovaTestNotAPlugin(void);
int kovaTestNotAPlugin(void) {
    return 0;
}
