// The language server is not built yet; the program exists so editors and
// `brintdb lsp` have something to find.
int main() { return 0; }
