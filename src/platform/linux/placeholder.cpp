// Defines one function that does nothing but return zero.
int velm_linux_placeholder() { return 0; }
