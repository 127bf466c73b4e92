// A function with no inputs and no effects that always returns zero.
int velmora_shell_placeholder() { return 0; }
