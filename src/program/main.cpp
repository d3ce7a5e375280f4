/*
 * Starts the shipped program with the default curl HTTPS client factory.
 */
#include "platform/curl/curl_http_client.h"
#include "program/program_entry.h"

int main(int argc, char** argv) { return velm::program::program_main(argc, argv, velm::curl_http_client_factory()); }
