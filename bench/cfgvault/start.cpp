// A C++ program that only starts and exits: the floor under every short-lived process. Built twice: alone, and
// linked against the parameter library so that loading it (and SQLite, the event log) shows on its own.
int main()
{
    return 0;
}
