"""Display numbers and ports for tests that run side by side.

A number is reserved by holding an exclusive lock on a file named after it, in a folder that every
test of this user shares (the C++ tests that free a port for a server take the same locks). The
lock goes with the process that holds it, so a test that is killed frees its numbers. A test keeps
its reservations until every process it started on them has ended: no other test can then take a
display whose server is still going away (an X server removes its socket file only as it exits,
after it has let go of the display's number) or a port that a driver still listens on.
"""
import fcntl
import os
import random
import socket

PASTA = os.path.join(os.environ.get("TMPDIR") or "/tmp", f"orvalda-reservas-{os.getuid()}")
PRIMEIRA_TELA = 100  # servers started with -displayfd alone take the lowest free numbers, from 0
TELAS = 200


class Reserva:
    """The lock on one name; held until `liberar` or the end of the process."""

    def __init__(self, arquivo):
        self.arquivo = arquivo

    def liberar(self):
        self.arquivo.close()


def tentar(nome, esperar=False):
    """The reservation of NAME, or None when another test holds it (unless ESPERAR)."""
    os.makedirs(PASTA, exist_ok=True)
    arquivo = open(os.path.join(PASTA, nome), "a")
    try:
        fcntl.flock(arquivo, fcntl.LOCK_EX if esperar else fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        arquivo.close()
        return None
    return Reserva(arquivo)


def numeros_de_tela():
    """Display numbers to try, from a random start so that tests starting at once rarely ask
    for the same one."""
    inicio = random.randrange(TELAS)
    return [PRIMEIRA_TELA + (inicio + i) % TELAS for i in range(TELAS)]


def inicio_portas_efemeras():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def livre(porta):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", porta))
        except OSError:
            return False
    return True


def porta():
    """A port reserved for the caller and free now, below those the system gives outgoing
    connections, so that no connection of a test running meanwhile takes it before its program
    listens on it: (number, reservation)."""
    baixa = inicio_portas_efemeras()
    for _ in range(500):
        numero = random.randrange(10000, max(baixa - 1, 10001))
        reserva = tentar(f"porta-{numero}")
        if reserva is None:
            continue
        if livre(numero):
            return numero, reserva
        reserva.liberar()
    raise RuntimeError(f"no free port below {baixa}")
