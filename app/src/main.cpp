// Program entry: everything happens in run().
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
