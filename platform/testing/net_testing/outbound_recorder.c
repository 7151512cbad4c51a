// Loaded with LD_PRELOAD into a test's child process: writes every name lookup and every IP connection
// the process attempts to the file named by QUILLON_OUTBOUND_RECORD, one line each ("resolve {name}",
// "connect {address}:{port}"). Name lookups fail, so nothing leaves the machine while the child runs;
// connections go through.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void record_line(const char* line) {
  const char* path = getenv("QUILLON_OUTBOUND_RECORD");
  if (path == NULL) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line, strlen(line));
  (void)ignored;
  close(fd);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  (void)service;
  (void)hints;
  (void)res;
  char line[1100];
  snprintf(line, sizeof line, "resolve %.1024s\n", node != NULL ? node : "(none)");
  record_line(line);
  return EAI_NONAME;
}

int connect(int fd, const struct sockaddr* addr, socklen_t length) {
  typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);
  static connect_fn real_connect = NULL;
  if (real_connect == NULL) real_connect = (connect_fn)dlsym(RTLD_NEXT, "connect");
  char host[INET6_ADDRSTRLEN] = "?";
  char line[128];
  if (addr != NULL && addr->sa_family == AF_INET) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    snprintf(line, sizeof line, "connect %s:%u\n", host, (unsigned)ntohs(in->sin_port));
    record_line(line);
  } else if (addr != NULL && addr->sa_family == AF_INET6) {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    snprintf(line, sizeof line, "connect [%s]:%u\n", host, (unsigned)ntohs(in6->sin6_port));
    record_line(line);
  }
  return real_connect(fd, addr, length);
}
