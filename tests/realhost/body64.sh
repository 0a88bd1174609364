# Creation arguments after N and P for a 64-mode body read at one
# displacement pick-up: kinds, factors, frequencies, decay times, weights.
body64() {
    local args="0 1 1 1"
    for i in $(seq 0 63); do args="$args $((100 + 97 * i))"; done
    for i in $(seq 0 63); do args="$args 1.$((i % 10))"; done
    args="$args 0"
    for i in $(seq 0 63); do args="$args 0.$((1 + i % 9))"; done
    echo "$args"
}
