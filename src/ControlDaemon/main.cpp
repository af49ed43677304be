// The local control service: serves one socket of tool calls over the desktop, or bridges
// a coding agent's MCP session on standard input and output to such a socket.
#include <cstdio>

int main() {
    std::fputs("not ready\n", stderr);
    return 2;
}
