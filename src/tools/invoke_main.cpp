// dunmarrow-invoke: runs commands through the real dispatcher (placeholder until it is written).
int main() { return 0; }
