// zarc-update: runs the update script of a ZARC collection update from the
// collection's update directory.
int main() { return 0; }
