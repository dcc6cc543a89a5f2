// What module_bench reads and sets of its own process (Linux): cpu time, resident
// memory, the cpus it may use, and every thread's placement.
#pragma once

#include <string>
#include <vector>

double process_cpu_seconds();
double resident_bytes();

std::vector<int> allowed_cpus();   // the cpus this process may run on, in order
void pin_process(const std::vector<int>& cpus);
std::string cpu_list(const std::vector<int>& cpus);   // "0,3,4"
std::vector<int> parse_cpu_list(const char* text);
