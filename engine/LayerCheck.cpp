// Linked with one engine layer's whole archive and only the layers that it declares: a call
// from the layer into a layer above it leaves an undefined symbol, and this fails to link.
int main() { return 0; }
