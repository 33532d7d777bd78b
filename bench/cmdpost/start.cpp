// A C++ program that only starts and exits: the floor a short-lived cmdpost run is measured against.
int main()
{
    return 0;
}
